/*
 * Draws matching results onto the scans' bubble views and saves them as pictures. One entry point
 * loads a single scan's image, samples a colour under each keypoint, then circles the keypoints
 * and writes the picture along with a coloured point file. The other stacks two images on one
 * canvas and joins linked keypoints with lines. Both read pixels through a helper that answers 0
 * outside the image.
 */
#include "engine/debug/drevantisdebugimages.h"

#include <algorithm>

#include "engine/matching/drevantisviewmatch.h"
#include "engine/records/drevantisscan.h"
#include "engine/records/scannaming.h"
#include "quibcuda/imagefiles/quibimagefiles.h"
#include "quibcuda/quibimage/quibimage.h"
#include "tolvcore/utils/plymeshwriter.h"
#include "tolvdax/features/featurepointframe.h"

namespace {

constexpr int kCircleRadius = 10;

// Channel c of the pixel, the first channel standing in for missing ones; 0 outside.
float channelAt(const QuibImage<float>& image, int x, int y, uint32_t c) {
    if (x < 0 || y < 0 || uint32_t(x) >= image.width() || uint32_t(y) >= image.height() ||
        image.depth() == 0 || image.channels() == 0)
        return 0.0f;
    return *image.at(uint32_t(x), uint32_t(y), 0, c < image.channels() ? c : 0);
}

// Clamps before converting, since a float outside the byte range has no defined conversion. The
// fraction is dropped, so 254.9 gives 254.
uint8_t toByte(float v) {
    return uint8_t(std::min(255.0f, std::max(0.0f, v)));
}

}  // namespace

void writeKeypointDebugOutput(const TolvOmbrin::DrevantisScan& scan, int scanIndex,
                              const std::string& prefix) {
    const Eigen::MatrixXd points = scan.points;
    QuibImage<float> image(scan.bubbleViewFilePath);
    const size_t k = scan.keypoints.size();
    TolvCore::PlyMeshWriter::ColourMatrix colours(3, Eigen::Index(k));
    // Colours are sampled before any circle is drawn, or nearby circles would tint the points red.
    // Column i belongs to keypoint i, so the columns of points have to be in keypoint order too.
    for (size_t i = 0; i < k; ++i) {
        const TolvDax::FeaturePointFrame* frame = scan.keypoints[i];
        // Adding a half rounds to the nearest pixel: 12.6 becomes 13, not 12.
        const int x = int(frame->x + 0.5f);
        const int y = int(frame->y + 0.5f);
        for (uint32_t c = 0; c < 3; ++c)
            colours(c, Eigen::Index(i)) = toByte(channelAt(image, x, y, c));
    }
    const QuibColour red = QuibColour::red();
    for (const TolvDax::FeaturePointFrame* frame : scan.keypoints)
        image.drawCircle(int(frame->x + 0.5f), int(frame->y + 0.5f), kCircleRadius, red);
    const std::string base = prefix + std::to_string(scanIndex) + "_keypoints";
    QuibImageUtils::save(image, base + ".jpg", defaultImageOptions);
    TolvCore::PlyMeshWriter writer;
    writer.setVertices(points);
    writer.setColours(colours);
    writer.write(base + ".ply");
}

void writeMatchDebugImage(const TolvOmbrin::DrevantisViewMatch& match, const std::string& prefix) {
    const QuibImage<float> a(match.scanA->bubbleViewFilePath);
    const QuibImage<float> b(match.scanB->bubbleViewFilePath);
    const uint32_t width = std::max(a.width(), b.width());
    const uint32_t height = a.height() + b.height();
    if (width == 0 || height == 0) return;
    QuibImage<float> canvas(width, height, 1, 3, -1.0f);
    canvas.fill(0.0f);  // where neither bubble view reaches
    auto copy = [&canvas](const QuibImage<float>& from, uint32_t top) {
        if (from.depth() == 0) return;
        for (uint32_t y = 0; y < from.height(); ++y)
            for (uint32_t x = 0; x < from.width(); ++x)
                for (uint32_t c = 0; c < 3; ++c)
                    *canvas.at(x, top + y, 0, c) = channelAt(from, int(x), int(y), c);
    };
    copy(a, 0);
    copy(b, a.height());
    const QuibColour red = QuibColour::red();
    // The owner test keeps just the links that lead into scanB. Their y is shifted by the height
    // of the upper image: with 1000 rows in a, y 20 lands on 1020.
    for (const TolvDax::FeaturePointFrame* u : match.scanA->keypoints)
        for (const TolvDax::FeaturePointFrame* v : u->conjugates)
            if (v->owner == match.scanB)
                canvas.drawLine(int(u->x), int(u->y), int(v->x), int(v->y + float(a.height())),
                                red);
    QuibImageUtils::save(
        canvas,
        prefix + scanDisplayName(*match.scanA) + scanDisplayName(*match.scanB) + "_matches.jpg",
        defaultImageOptions);
}
