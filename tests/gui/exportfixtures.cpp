/*
 * Builds scans on disk for the export tests and computes where their points should end up. addScan
 * draws a random cloud from the recipe's seed, saves it in a native container, optionally writes a
 * bubble-view image beside it and registers the scan with its placement. placedPoints loads that
 * saved cloud again and applies the scan's transform, so its result rests on the file and not on
 * the arrays that were drawn.
 */
#include "tests/gui/exportfixtures.h"

#include <Eigen/Geometry>

#include <cmath>
#include <fstream>
#include <limits>
#include <random>
#include <stdexcept>

#include "quibcuda/quibimage/quibimage.h"
#include "tolvcore/objectsystems/functionlist.h"
#include "tolvmvs/src/tolvombrin/container/ombrincontainer.h"
#include "tolvmvs/src/tolvombrin/stereo/stereopointcloud.h"

namespace ExportFixtures {

Eigen::Matrix4d rigid(double angle, const Eigen::Vector3d& shift) {
    Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
    // AngleAxisd expects a unit axis, hence normalized(); the bottom row keeps 0 0 0 1 from the
    // identity.
    m.topLeftCorner<3, 3>() =
        Eigen::AngleAxisd(angle, Eigen::Vector3d(1.0, 2.0, 3.0).normalized()).toRotationMatrix();
    m.topRightCorner<3, 1>() = shift;
    return m;
}

TolvOmbrin::Scan* addScan(TolvOmbrin::ScansGroup& group, const std::filesystem::path& folder,
                          const ScanRecipe& recipe, const Eigen::Matrix4d& placement) {
    // The class factories, as the program's start fills them.
    static const bool factories = (TolvCore::initList().runAll(), true);
    (void)factories;
    // One engine feeds positions, normals and colours in turn, so changing the order or number of
    // draws changes the later data for a given seed.
    std::mt19937 engine(recipe.seed);
    std::uniform_real_distribution<float> coordinate(-4.0f, 4.0f);
    // Three normal draws scaled to length one give directions spread evenly over the sphere.
    std::normal_distribution<float> direction(0.0f, 1.0f);
    const int n = recipe.mainPoints, m = recipe.densePoints;

    TolvCore::SmartPointer<TolvOmbrin::StereoPointCloud> cloud(new TolvOmbrin::StereoPointCloud);
    cloud->name = recipe.fileName;
    cloud->transform = rigid(0.4 + 0.1 * recipe.seed, Eigen::Vector3d(0.5, -1.0, 2.0));
    cloud->points.resize(3, n);
    cloud->normals.resize(3, n);
    cloud->colours.resize(3, n);
    for (int i = 0; i < n; ++i) {
        for (int r = 0; r < 3; ++r) {
            cloud->points(r, i) = coordinate(engine);
            cloud->normals(r, i) = direction(engine);
            cloud->colours(r, i) = uint8_t(engine());
        }
        cloud->normals.col(i).normalize();
    }
    cloud->densePoints.resize(3, m);
    cloud->denseColours.resize(3, m);
    cloud->denseParents.resize(size_t(m));
    for (int i = 0; i < m; ++i) {
        for (int r = 0; r < 3; ++r) {
            cloud->densePoints(r, i) = coordinate(engine);
            cloud->denseColours(r, i) = uint8_t(engine());
        }
        // Parents cycle through the main points: with 3 main and 5 dense points they are 0, 1, 2,
        // 0, 1. Without main points the index is 0, which avoids a modulo by zero.
        cloud->denseParents[size_t(i)] = n > 0 ? uint32_t(i % n) : 0;
    }
    cloud->pointSpacing = 0.1;

    TolvOmbrin::OmbrinContainer container;
    container.stereoPointClouds.push_back(cloud);
    const std::filesystem::path kcl = folder / recipe.fileName;
    std::filesystem::create_directories(kcl.parent_path());
    std::string error;
    if (!container.saveFile(kcl.u8string(), &error)) throw std::runtime_error(error);

    // stem() drops the last extension alone, so "a.1.kcl" pairs with "a.1.qbx".
    const std::filesystem::path qbx = kcl.parent_path() / (kcl.stem().u8string() + ".qbx");
    if (recipe.bubbleView) {
        const uint32_t width = 48, height = 24, channels = uint32_t(recipe.bubbleChannels);
        QuibImage<float> view(width, height, 1, channels, std::numeric_limits<float>::quiet_NaN());
        // Pixel (10,2) in channel 1 gets 10*5 + 2*3 + 40 = 96. Channel 3 is 0 for x below 12 and
        // 255 from there on.
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x < width; ++x)
                for (uint32_t c = 0; c < channels; ++c)
                    *view.at(x, y, 0, c) = c == 3 ? (x < width / 4 ? 0.0f : 255.0f)
                                                  : float((x * 5 + y * 3 + c * 40) % 256);
        std::ofstream out(qbx, std::ios::binary);
        if (!view.write(out)) throw std::runtime_error("bubble view not written");
    }

    auto scan = std::make_shared<TolvOmbrin::Scan>(&group, kcl.u8string(), int(group.scans.size()));
    scan->bubbleViewFilePath = qbx.u8string();
    scan->poseTransform = Eigen::Matrix4d::Identity();
    scan->transform = placement;
    return group.addScan(scan);
}

PlacedPoints placedPoints(const TolvOmbrin::Scan& scan) {
    TolvOmbrin::OmbrinContainer container;
    if (!container.loadFile(scan.filePath) || container.stereoPointClouds.empty())
        throw std::runtime_error("fixture cloud not readable");
    TolvOmbrin::StereoPointCloud& cloud = *container.stereoPointClouds.front();
    // Has to come before the points and normals are fetched, or they would lack the scan's
    // placement.
    cloud.applyTransform(scan.transform);
    PlacedPoints placed;
    placed.points = cloud.getAllTransformedPoints();
    placed.colours = cloud.getAllColors();
    placed.normals = cloud.getAllTransformedNormals();
    return placed;
}

}  // namespace ExportFixtures
