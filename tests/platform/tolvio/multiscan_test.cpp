// Files that hold several scans: canRead() answers how many, each scan opens with its own
// points and pose, and a scan without points is named and counted without spoiling the
// others. The text formats' check refuses text that is not points.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <vector>

#include "tests/platform/tolvio/testhelpers.h"
#include "tests/support/multiscanfiles.h"

using namespace TolvIOTest;
using TolvTest::ScanSpec;
namespace fs = std::filesystem;

namespace {

// Writes files holding one or several scans, or text that is no scan at all, and checks what
// canRead, canReadScan and open say about them. canRead comes first and answers with the number of
// scans, or 0 with the file name and the reason in the log; open then takes a scan index counted
// from 0. The scans described here get their points from multiScanPoints, which gives the same
// values again for the same count and index, so the tests need not keep what was written. The
// shift is derived from x alone, so scans with different x have different poses.
ScanSpec scan(int count, double turn, double x, bool posed = true) {
    ScanSpec s;
    s.count = count;
    s.posed = posed;
    s.turn = turn;
    s.shift[0] = x;
    s.shift[1] = -2 * x;
    s.shift[2] = 0.5;
    return s;
}

void writeText(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

}  // namespace

TEST(MultiScanFiles, EachScanIsCountedAndOpensWithItsOwnPointsAndPose) {
    const auto folder = tempFolder("multiscan");
    struct Case {
        const char* name;
        std::vector<ScanSpec> scans;
        // Indices into scans, counted from 0. They must match the entries whose count is 0.
        std::vector<unsigned> empty;  // scans without points
    } cases[] = {
        {"two.e57", {scan(300, 0.3, 10), scan(500, -1.2, -4)}, {}},
        {"unposed.e57", {scan(120, 0, 0, false), scan(80, 0.5, 3)}, {}},
        {"three.ptx", {scan(200, 0.1, 1), scan(350, 2.0, 7), scan(90, -0.7, -3)}, {}},
        {"hole.e57", {scan(60, 0.2, 1), scan(0, 0.4, 2), scan(70, 0.6, 3)}, {1}},
        {"hole.ptx", {scan(0, 0.2, 1), scan(40, 0.4, 2)}, {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (folder / c.name).string();
        ASSERT_TRUE(TolvTest::writeMultiScanFile(path, c.scans));
        Reader r;
        // Empty scans are included in the answer: hole.e57 gives 3 although only two of its scans
        // have points. This call also comes before the canReadScan calls and log checks below,
        // which use the same reader.
        ASSERT_EQ(r->canRead(path.c_str()), int(c.scans.size())) << r.log.str();
        for (unsigned i = 0; i < c.scans.size(); ++i) {
            SCOPED_TRACE("scan " + std::to_string(i));
            const bool empty = std::count(c.empty.begin(), c.empty.end(), i) > 0;
            EXPECT_EQ(r->canReadScan(i), !empty);
            // A scan without points is named in the reader's log.
            EXPECT_EQ(r.log.str().find("scan " + std::to_string(i) + " has no points") !=
                          std::string::npos,
                      empty)
                << r.log.str();
        }
        for (unsigned i = 0; i < c.scans.size(); ++i) {
            SCOPED_TRACE("scan " + std::to_string(i));
            const ScanSpec& wanted = c.scans[i];
            // A fresh reader for each scan, so nothing from an earlier scan can stand in for a
            // value that was not read.
            Reader o;
            if (wanted.count == 0) {
                // An empty scan may fail in open or open as invalid; both count as refused.
                EXPECT_FALSE(o->open(path.c_str(), i) && o->isValid());
                continue;
            }
            ASSERT_TRUE(o->open(path.c_str(), i)) << o.log.str();
            ASSERT_TRUE(o->isValid());
            // The count covers the whole file, not just the opened scan, and includes the empty
            // ones.
            EXPECT_EQ(o->getScanCount(), c.scans.size());
            const auto points = o->getPoints();
            ASSERT_EQ(points.cols, wanted.count);
            // The scan index is part of the input, so opening the wrong scan shows up as wrong
            // points even where the counts agree.
            const std::vector<double> written = TolvTest::multiScanPoints(wanted.count, int(i));
            for (int64_t k = 0; k < 3 * points.cols; ++k)
                ASSERT_NEAR(points.data[k], written[size_t(k)], 1e-5) << k;
            EXPECT_EQ(o->hasPose(), wanted.posed);
            // Without a pose an E57 scan stands at the identity: the reader says so.
            EXPECT_EQ(o->hasScannerAtOrigin(), !wanted.posed);
            double pose[16];
            wanted.pose(pose);
            // Without a pose the identity is expected: in a 4x4 matrix of 16 values the diagonal
            // lies at 0, 5, 10 and 15, the multiples of 5.
            for (int k = 0; k < 16; ++k)
                EXPECT_NEAR(o->getPose()[k], wanted.posed ? pose[k] : (k % 5 == 0 ? 1.0 : 0.0),
                            1e-6)
                    << k;
        }
    }
}

TEST(MultiScanFiles, FilesOfOneScanAnswerOneAndOnlyE57StandsAtTheIdentityWithoutAPose) {
    const auto folder = tempFolder("onescan");
    const std::vector<double> points = TolvTest::multiScanPoints(30, 0);
    for (const char* name : {"a.e57", "a.ptx", "a.pts", "a.xyz", "a.txt", "a.ply", "a.las"}) {
        SCOPED_TRACE(name);
        const std::string path = (folder / name).string();
        Writer w;
        // Only points are set, so whatever else the reader reports comes from the format and not
        // from the caller.
        w->setPoints({points.data(), 3, 30});
        ASSERT_TRUE(w->write(path.c_str(), "")) << w.log.str();
        Reader r;
        EXPECT_EQ(r->canRead(path.c_str()), 1) << r.log.str();
        EXPECT_TRUE(r->canReadScan(0));
        ASSERT_TRUE(r->open(path.c_str(), 0));
        const bool e57 = std::string(name) == "a.e57", ptx = std::string(name) == "a.ptx";
        // PTX reports a pose even though none was set, while E57 reports none and has the scanner
        // at the origin instead. The other formats claim neither.
        EXPECT_EQ(r->hasPose(), ptx);
        EXPECT_EQ(r->hasScannerAtOrigin(), e57);
    }
}

// Damaged or empty files must give 0 from canRead, not the number of scans that could still be
// read, and the log must hold both the file name and the reason.
TEST(MultiScanFiles, BrokenMultiScanFilesAreRefusedWithTheReason) {
    const auto folder = tempFolder("brokenmulti");
    const std::string two = (folder / "two.ptx").string();
    // A valid file of two clouds is written first, so that the truncated case differs from it only
    // by its missing end.
    ASSERT_TRUE(TolvTest::writeMultiScanFile(two, {scan(20, 0, 0), scan(30, 1, 1)}));
    std::string text;
    {
        // The braces close the stream as soon as the text is in memory.
        std::ifstream in(two, std::ios::binary);
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    const struct {
        const char* name;
        std::string text;
        const char* reason;
    } cases[] = {
        // The second cloud ends early: counting reaches its end and finds it short.
        {"cut.ptx", text.substr(0, text.size() - 40), "scan 1 is truncated"},
        // Every cloud empty.
        {"empty.ptx", "0\n0\n0 0 0\n1 0 0\n0 1 0\n0 0 1\n1 0 0 0\n0 1 0 0\n0 0 1 0\n0 0 0 1\n",
         "no points"},
        // A header whose first point line is not a point.
        {"words.ptx", "1\n1\n0 0 0\n1 0 0\n0 1 0\n0 0 1\n1 0 0 0\n0 1 0 0\n0 0 1 0\n0 0 0 1\nabc\n",
         "invalid point"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (folder / c.name).string();
        writeText(path, c.text);
        Reader r;
        EXPECT_EQ(r->canRead(path.c_str()), 0);
        EXPECT_NE(r.log.str().find(c.name), std::string::npos) << r.log.str();
        // The reason is searched for as part of the log, so the text around it may change but
        // these words may not.
        EXPECT_NE(r.log.str().find(c.reason), std::string::npos) << r.log.str();
    }
    const std::string none = (folder / "none.e57").string();
    // Writing succeeds with two empty scans; it is reading that refuses a file in which no scan
    // has points.
    ASSERT_TRUE(TolvTest::writeMultiScanFile(none, {scan(0, 0, 0), scan(0, 1, 1)}));
    Reader r;
    EXPECT_EQ(r->canRead(none.c_str()), 0);
    EXPECT_NE(r.log.str().find("no points"), std::string::npos) << r.log.str();
}

TEST(TextScanCheck, TextThatIsNotPointsIsRefusedBeforeItIsListed) {
    // What a folder of scans also holds: reports, notes, counts. Each is refused by canRead
    // with the reason; files whose first lines are points in a layout the reader reads pass.
    const auto folder = tempFolder("textcheck");
    // Each refused text fails for its own reason. Two show less obvious rules: late.xyz has two
    // good points before the bad third line, so checking the first line is not enough, and
    // short.txt names six columns in its header but gives three values.
    const struct {
        const char* name;
        const char* text;
        const char* reason;  // null: readable
    } cases[] = {
        {"summary.txt", "Registration summary\nScans: 6\nRMS: 0.012 m\n", "line 1: not a point"},
        {"notes.xyz", "station 1 north wall\n", "line 1: not a point"},
        {"counts.pts", "6\n12\n", "no points"},
        {"pairs.txt", "1 2\n3 4\n", "2 columns"},
        {"late.xyz", "1 2 3\n4 5 6\nend of file list\n", "line 3: not a point"},
        {"comments.txt", "# only a comment\n// and another\n", "no points"},
        {"neither.xyz", "1 2 3 0.5 0.1 0.2 0.3\n", "neither"},
        {"decimal.xyz", "1,5 2,25 3,125\n", "decimal comma"},
        {"short.txt", "//X Y Z R G B\n1 2 3\n", "expected 6"},
        {"plain.xyz", "1 2 3\n4 5 6\n", nullptr},
        {"named.txt", "//X Y Z Intensity\n1 2 3 0.5\n", nullptr},
        {"counted.pts", "2\n1 2 3 100 10 20 30\n4 5 6 120 40 50 60\n", nullptr},
        {"commented.txt", "# scan of the hall\n\n1;2;3\n", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (folder / c.name).string();
        writeText(path, c.text);
        Reader r;
        const int answer = r->canRead(path.c_str());
        if (!c.reason) {
            EXPECT_EQ(answer, 1) << r.log.str();
            // A readable file must leave the log empty, so that skipped comments and blank lines
            // are not reported as problems.
            EXPECT_EQ(r.log.str(), "");
            continue;
        }
        EXPECT_EQ(answer, 0);
        EXPECT_NE(r.log.str().find(c.name), std::string::npos) << r.log.str();
        EXPECT_NE(r.log.str().find(c.reason), std::string::npos) << r.log.str();
    }
}
