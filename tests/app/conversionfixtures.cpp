/*
 * Builds a synthetic scan, points spread over two walls and the floor of a box, and saves it
 * through the mesh writer with whatever pose, colours and intensities the recipe holds.
 */
#include "tests/app/conversionfixtures.h"

#include "platform/tolvio/meshwriter.h"

#include <cmath>
#include <memory>

namespace ConversionFixtures {

Eigen::MatrixXd boxPoints(int count) {
    Eigen::MatrixXd p(3, count);
    for (int i = 0; i < count; ++i) {
        // u and v each take 50 values from -0.5 to 0.5, u fastest: i = 49 gives u = 0.5, and i =
        // 50 starts the next v at u = -0.5.
        const double u = double(i % 50) / 49.0 - 0.5;
        const double v = double((i / 50) % 50) / 49.0 - 0.5;
        switch (i % 3) {
            case 0:
                p.col(i) << 4.0, 8.0 * u, 3.0 * v;
                break;  // wall at x = 4
            case 1:
                p.col(i) << 8.0 * u, -5.0, 3.0 * v;
                break;  // wall at y = -5
            default:
                p.col(i) << 8.0 * u, 10.0 * v, -1.5;
                break;  // floor
        }
        // Grid and surface repeat after 7500 points; these offsets, at most 0.0012, keep point i
        // from coinciding with point i + 7500.
        p.col(i) += Eigen::Vector3d(1e-4 * (i % 7), 1e-4 * (i % 11), 1e-4 * (i % 13));
    }
    return p;
}

bool writeScan(const std::string& path, const ScanRecipe& recipe) {
    std::unique_ptr<TolvIO::IMeshWriter> writer(TolvIO::CreateMeshWriter(nullptr));
    const Eigen::MatrixXd points = boxPoints(recipe.count);
    writer->setPoints({points.data(), 3, points.cols()});
    if (recipe.pose) writer->setPose(recipe.poseMatrix.data());
    if (!recipe.colours.empty())
        writer->setColors({recipe.colours.data(), 3, int64_t(recipe.count)});
    if (!recipe.intensities.empty())
        writer->setIntensities({recipe.intensities.data(), int64_t(recipe.intensities.size())});
    return writer->write(path.c_str(), "");
}

}  // namespace ConversionFixtures
