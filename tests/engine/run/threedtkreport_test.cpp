// The engine on real scans: the three scans of the 3DTK sample set (".3d" points in
// centimetres in a left-handed, y-up scanner frame; the registered poses of the original
// authors in "frames_2009/*.frames"), each with a bubble view synthesised from its points.
// The scans carry no colour or reflectance: the bubble views shade the points by their
// height, which does not change from one scanner position to the next. Prints what the
// engine finds against the frames files, and holds the run to what it finds today: the
// descriptor and match counts of every scan and pair, and no merge (the height shading alone
// does not tell the scanner positions apart).
#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/run/drevantisengine.h"
#include "tests/engine/support/enginefixtures.h"
#include "tests/engine/support/kclwriter.h"
#include "tests/support/logcapture.h"
#include "tests/support/memorysettings.h"
#include "tests/support/scratchfiles.h"
#include "tests/support/shareddata.h"
#include "tolvmvs/src/tolvombrin/bubbleview/syntheticbubbleview.h"
#include "tolvmvs/src/tolvombrin/scan/scansgroup.h"

namespace {

namespace fs = std::filesystem;
using TolvOmbrin::ScansGroup;

// From the scanner's left-handed, y-up frame in centimetres to a right-handed, z-up frame
// in metres: x' = z, y' = -x, z' = y (a reflection, so handedness flips).
Eigen::Matrix3d handedness() {
    Eigen::Matrix3d c;
    c << 0, 0, 1, -1, 0, 0, 0, 1, 0;
    return c;
}

// Points of a ".3d" file (lines of at least three numbers; anything else is skipped).
Eigen::MatrixXd readPoints(const fs::path& path) {
    std::ifstream in(path);
    std::vector<Eigen::Vector3d> found;
    std::string line;
    const Eigen::Matrix3d c = handedness();
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        fields.imbue(std::locale::classic());
        Eigen::Vector3d p;
        if (!(fields >> p.x() >> p.y() >> p.z())) continue;
        if (!p.allFinite() || p.squaredNorm() < 1e-6) continue;
        found.push_back(c * p / 100.0);
    }
    Eigen::MatrixXd points(3, Eigen::Index(found.size()));
    for (size_t i = 0; i < found.size(); ++i) points.col(Eigen::Index(i)) = found[i];
    return points;
}

// The last pose of a ".frames" file (16 numbers column by column, then a colour code),
// moved into the right-handed frame in metres; false when there is none.
bool readLastFrame(const fs::path& path, Eigen::Matrix4d& pose) {
    std::ifstream in(path);
    std::string line;
    bool any = false;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        fields.imbue(std::locale::classic());
        double v[16];
        int n = 0;
        while (n < 16 && fields >> v[n]) ++n;
        if (n < 16) continue;
        pose = Eigen::Map<const Eigen::Matrix4d>(v);
        any = true;
    }
    if (!any) return false;
    const Eigen::Matrix3d c = handedness();
    Eigen::Matrix4d converted = Eigen::Matrix4d::Identity();
    converted.topLeftCorner<3, 3>() = c * pose.topLeftCorner<3, 3>() * c.transpose();
    converted.topRightCorner<3, 1>() = c * pose.topRightCorner<3, 1>() / 100.0;
    pose = converted;
    return true;
}

// Gray from the height above the scanner: a triangle wave of period 1 m.
TolvOmbrin::StereoPointCloud::ColourMatrix heightShades(const Eigen::MatrixXd& points) {
    TolvOmbrin::StereoPointCloud::ColourMatrix colours(3, points.cols());
    for (Eigen::Index i = 0; i < points.cols(); ++i) {
        const double phase = points(2, i) - std::floor(points(2, i));
        const double gray = 255.0 * (phase < 0.5 ? 2.0 * phase : 2.0 - 2.0 * phase);
        colours.col(i).setConstant((unsigned char)std::lround(gray));
    }
    return colours;
}

// A log line without its leading "[hh:mm:ss] " and the "[CPU n] " of the job's device,
// which depend on the clock and on which worker took the job.
std::string withoutStampAndDevice(std::string line) {
    if (line.size() > 11 && line[0] == '[' && line[9] == ']' && line[10] == ' ') line.erase(0, 11);
    if (line.compare(0, 5, "[CPU ") == 0 || line.compare(0, 5, "[GPU ") == 0) {
        const size_t end = line.find("] ");
        if (end != std::string::npos) line.erase(0, end + 2);
    }
    return line;
}

double angleDegrees(const Eigen::Matrix3d& r) {
    return Eigen::AngleAxisd(r).angle() * 180.0 / M_PI;
}

}  // namespace

TEST(DrevantisThreeDtkReport, RegistersTheSampleScansAndReportsTheirErrors) {
    const fs::path data = fs::path(TolvTest::sharedDataDir()) / "3dtk-dat";
    const std::vector<std::string> names{"scan000", "scan001", "scan002"};
    for (const std::string& name : names)
        if (!fs::exists(data / (name + ".3d")) ||
            !fs::exists(data / "frames_2009" / (name + ".frames")))
            GTEST_SKIP() << "no 3DTK sample scans in " << data;

    TolvTest::registerNativeFileClasses();
    const fs::path folder = TolvTest::scratchFolder("engine_3dtk");
    TolvOmbrin::GroupPtrVector groups;
    std::vector<Eigen::Matrix4d> truth;
    std::ostringstream report;
    report << std::fixed << std::setprecision(3);
    report << "3DTK sample scans, bubble views synthesised from the points (height shading)\n";
    for (size_t i = 0; i < names.size(); ++i) {
        const Eigen::MatrixXd points = readPoints(data / (names[i] + ".3d"));
        ASSERT_GT(points.cols(), 0) << names[i];
        Eigen::Matrix4d frame;
        ASSERT_TRUE(readLastFrame(data / "frames_2009" / (names[i] + ".frames"), frame));
        truth.push_back(frame);
        const Eigen::Map<const Eigen::Matrix3Xd> p3(points.data(), 3, points.cols());
        const auto colours = heightShades(points);
        const Eigen::Map<const ColourMatrix> c3(colours.data(), 3, colours.cols());
        const Eigen::Matrix4d identity = Eigen::Matrix4d::Identity();
        const uint32_t width = projectToBubbleView(p3, identity, 2000, 8);
        const QuibImage<float> view = createSyntheticBubbleView(width, width / 2, p3, c3, identity);
        const std::string cloud = (folder / (names[i] + ".kcl")).string();
        const std::string bubble = (folder / (names[i] + ".qbx")).string();
        ASSERT_TRUE(TolvTest::writeKcl(cloud, points));
        ASSERT_TRUE(saveQbxImage(view, bubble));
        report << "  " << names[i] << ": " << points.cols() << " points, bubble view " << width
               << " x " << width / 2 << "\n";
        groups.push_back(TolvTest::oneScanGroup(names[i], cloud, bubble, int(i)));
    }

    TolvTest::MemorySettings settings;
    // The engine's defaults, with its per-pair lines; TOLV_3DTK_LOG=1 prints its whole log.
    settings.set("Drevantis", "VerboseOutput", 1);
    TolvTest::LogCapture log;
    std::vector<int> all;
    for (size_t i = 0; i < groups.size(); ++i) all.push_back(int(i));
    DrevantisEngine engine(groups, all, &settings, nullptr);
    ASSERT_TRUE(engine.run()) << log.text();
    if (std::getenv("TOLV_3DTK_LOG")) std::cout << log.text();

    std::istringstream lines(log.text());
    std::vector<std::string> findings;  // without the time stamp, in a stable order
    for (std::string line; std::getline(lines, line);)
        if (line.find("Inliers between") != std::string::npos ||
            line.find("descriptors computed") != std::string::npos ||
            line.find("(Pair ") != std::string::npos ||
            line.find("rejected") != std::string::npos) {
            report << "  engine: " << line << "\n";
            findings.push_back(withoutStampAndDevice(line));
        }
    std::sort(findings.begin(), findings.end());
    report << "  merges: " << engine.merges.size() << "\n";
    // Each merge carries the moving group onto the fixed one; the error is that of the
    // moving group's first scan relative to the fixed group's first scan, against the poses
    // of the frames files.
    for (const DrevantisGroupMerge& merge : engine.merges) {
        const Eigen::Matrix4d t = Eigen::Map<const Eigen::Matrix4d>(merge.transform.data());
        ScansGroup& moving = *groups[size_t(merge.movingGroupIndex)];
        ScansGroup& fixed = *groups[size_t(merge.fixedGroupIndex)];
        for (auto& scan : moving.scans) scan->transform = t * scan->transform;
        const TolvOmbrin::Scan& a = *fixed.scans.front();
        const TolvOmbrin::Scan& b = *moving.scans.front();
        const Eigen::Matrix4d found = a.transform.inverse() * b.transform;
        const Eigen::Matrix4d expected = truth[size_t(a.index)].inverse() * truth[size_t(b.index)];
        const double rotation =
            angleDegrees(found.topLeftCorner<3, 3>().transpose() * expected.topLeftCorner<3, 3>());
        const double translation =
            (found.topRightCorner<3, 1>() - expected.topRightCorner<3, 1>()).norm();
        report << "  " << names[size_t(b.index)] << " onto " << names[size_t(a.index)]
               << ": rotation error " << rotation << " deg, translation error " << translation
               << " m (found offset " << found.topRightCorner<3, 1>().norm() << " m, "
               << angleDegrees(found.topLeftCorner<3, 3>()) << " deg; true offset "
               << expected.topRightCorner<3, 1>().norm() << " m, "
               << angleDegrees(expected.topLeftCorner<3, 3>()) << " deg)\n";
        fixed.takeScans(moving);
    }
    std::cout << report.str();
    RecordProperty("report", report.str());

    const std::vector<std::string> expected{
        "Found 10 matches (Pair scan001 <-> scan002)",
        "Found 3 matches (Pair scan000 <-> scan001)",
        "Found 6 matches (Pair scan000 <-> scan002)",
        "Pair scan000 <-> scan001 rejected : Too few Matches ( 3)",
        "Pair scan000 <-> scan002 rejected : Too few Matches ( 6)",
        "Pair scan001 <-> scan002 rejected (Too few inliers 1 ) ",
        "[scan000] 64 descriptors computed.",
        "[scan001] 62 descriptors computed.",
        "[scan002] 44 descriptors computed.",
    };
    EXPECT_EQ(findings, expected) << report.str();
    EXPECT_TRUE(engine.merges.empty());
}
