/*
 * Checks how a StereoPointCloud stores its dense points, with colours and parent indices, as a
 * counted block in a stream and reads them back. The blocks come from saveDenseData on a generated
 * cloud or, for the older layouts, from bytes put together by hand. Parents are indices into the
 * main points, so a cloud needs its main points before its dense block is loaded. A budget limits
 * how many points are kept but not how far the stream advances, so whatever follows the block can
 * still be read.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "../../../support/logcapture.h"
#include "../../../tolvdax/streambytes.h"
#include "kclfixtures.h"
#include "tolvmvs/src/tolvombrin/stereo/stereopointcloud.h"

namespace {

using TolvOmbrin::StereoPointCloud;
using TolvTest::StreamBytes;

// A block in one of the old layouts: m points at (i, 2i, 3i), colour (i, i, i), parent i % 4.
std::string oldBlock(int layout, int m) {
    // Every layout starts with a 32 bit count. Layout 1 stores each point whole, with position,
    // colour and parent in 31 bytes, while 2 and 3 store all positions, then all colours, then all
    // parents. The receiving cloud needs four main points once m reaches 4, since parents run up
    // to 3.
    StreamBytes b;
    b.i32(m);
    // Layout 3 has a scale of 2 and an offset of (10, 20, 30) ahead of its float positions, so the
    // header takes 4 + 4 * 8 = 36 bytes.
    if (layout == 3) b.f64(2.0).f64(10.0).f64(20.0).f64(30.0);
    if (layout == 1) {
        for (int i = 0; i < m; ++i) {
            b.f64(i).f64(2 * i).f64(3 * i);
            b.u8(uint8_t(i)).u8(uint8_t(i)).u8(uint8_t(i));
            b.i32(i % 4);
        }
        return b.bytes;
    }
    for (int i = 0; i < m; ++i) {
        if (layout == 3)
            b.f32(float(i)).f32(float(2 * i)).f32(float(3 * i));
        else
            b.f64(i).f64(2 * i).f64(3 * i);
    }
    for (int i = 0; i < m; ++i) b.u8(uint8_t(i)).u8(uint8_t(i)).u8(uint8_t(i));
    for (int i = 0; i < m; ++i) b.i32(i % 4);
    return b.bytes;
}

TEST(DenseDataBlock, SaveWritesLayoutFourAndLoadsBackUnderABudget) {
    std::unique_ptr<StereoPointCloud> cloud(TolvTest::makeCloud("c", 100, 5000));
    std::stringstream io;
    io << "lead";
    ASSERT_TRUE(cloud->saveDenseData(io));
    io << "tail";
    // 5000 points of 19 bytes, namely three floats, three colour bytes and a parent of four bytes,
    // plus the count of four: 95004.
    EXPECT_EQ(io.str().size(), 4u + 95004u + 4u);
    StereoPointCloud loaded;
    // The parents refer to 100 main points. Only their number matters here, so the coordinates are
    // left unset.
    loaded.points.resize(3, 100);
    // Budgets below 1 mean no limit, and 9999 is more than the block holds, so both keep all 5000.
    // The same cloud is used throughout: going from 1000 to all and back shows that each load
    // replaces the dense points of the previous one.
    for (int budget : {1000, 0, -3, 5000, 9999}) {
        SCOPED_TRACE(budget);
        // Drops any error state of the previous round, since seekg does nothing on a failed
        // stream. Position 4 is just behind "lead".
        io.clear();
        io.seekg(4);
        EXPECT_EQ(StereoPointCloud::peekDenseData(io), 5000);
        // Peeking puts the stream back to the count, so the load can start from the same place.
        EXPECT_EQ(int64_t(io.tellg()), 4);
        ASSERT_TRUE(loaded.loadDenseData(io, 4, budget));
        const int64_t k = budget >= 1 ? std::min(budget, 5000) : 5000;
        EXPECT_EQ(loaded.densePoints, cloud->densePoints.leftCols(k));
        EXPECT_EQ(loaded.denseColours, cloud->denseColours.leftCols(k));
        EXPECT_EQ(loaded.denseParents, std::vector<uint32_t>(cloud->denseParents.begin(),
                                                             cloud->denseParents.begin() + k));
        // Behind the block whatever the budget.
        EXPECT_EQ(int64_t(io.tellg()), 4 + 95004);
    }
}

TEST(DenseDataBlock, OldLayoutsAndVersionsReadIntoTheCloudFrame) {
    struct Case {
        uint64_t version;
        int layout;
    } cases[] = {{0, 1}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 4}, {~uint64_t(0), 4}};
    // Versions 0 and 1 share layout 1, and everything from 4 up reads as layout 4, even the
    // largest version number.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        const int m = 3;
        std::string bytes;
        if (c.layout == 4) {
            std::unique_ptr<StereoPointCloud> source(TolvTest::makeCloud("s", 4, m));
            std::ostringstream out;
            source->saveDenseData(out);
            bytes = out.str();
        } else {
            bytes = oldBlock(c.layout, m);
        }
        StereoPointCloud cloud;
        cloud.points.resize(3, 4);
        // The placement frame is the cloud frame shifted by (1, 0, 0).
        cloud.transform(0, 3) = 1.0;
        // With a budget of 2 for three points, the word behind the block is only read correctly if
        // the third point is skipped as well.
        std::istringstream in(bytes + "next");
        EXPECT_EQ(StereoPointCloud::peekDenseData(in), m);
        ASSERT_TRUE(cloud.loadDenseData(in, c.version, 2));
        EXPECT_EQ(cloud.densePoints.cols(), 2);
        if (c.layout != 4) {
            // Point 1 is stored as (1, 2, 3). In layout 3 its x becomes 2 * 1 + 10 - 1 = 11 and
            // its z 2 * 3 + 30 = 36; in the two older layouts they are 1 - 1 = 0 and 3. The 1
            // taken off x is the shift between the two frames.
            const double s = c.layout == 3 ? 2.0 : 1.0;
            const Eigen::Vector3d o =
                c.layout == 3 ? Eigen::Vector3d(10, 20, 30) : Eigen::Vector3d::Zero();
            EXPECT_FLOAT_EQ(cloud.densePoints(0, 1), float(s * 1 + o.x() - 1.0));
            EXPECT_FLOAT_EQ(cloud.densePoints(2, 1), float(s * 3 + o.z()));
            EXPECT_EQ(cloud.denseColours(1, 1), 1);
            EXPECT_EQ(cloud.denseParents[1], 1u);
        }
        std::string rest;
        in >> rest;
        EXPECT_EQ(rest, "next");
    }
}

TEST(DenseDataBlock, EmptyBlocksAreCountOnlyAndLayoutThreeKeepsItsHeader) {
    for (int layout : {4, 3}) {
        const std::string bytes = layout == 4 ? std::string(4, '\0') : oldBlock(3, 0);
        EXPECT_EQ(bytes.size(), layout == 4 ? 4u : 36u);
        std::istringstream in(bytes);
        // Starts with five dense points, so the empty block has to remove them and not merely add
        // nothing.
        std::unique_ptr<StereoPointCloud> cloud(TolvTest::makeCloud("c", 5, 5));
        ASSERT_TRUE(cloud->loadDenseData(in, uint64_t(layout), 0));
        EXPECT_EQ(cloud->densePoints.cols(), 0);
        EXPECT_EQ(cloud->denseColours.cols(), 0);
        EXPECT_TRUE(cloud->denseParents.empty());
        // For layout 3 this is 36: the scale and offset are consumed even though no point uses
        // them.
        EXPECT_EQ(int64_t(in.tellg()), int64_t(bytes.size()));
    }
}

TEST(DenseDataBlock, DamagedBlocksAreRefused) {
    std::unique_ptr<StereoPointCloud> source(TolvTest::makeCloud("s", 10, 50));
    std::ostringstream out;
    source->saveDenseData(out);
    const std::string good = out.str();
    {
        // A negative count: logged, nothing changes, the stream stands behind the count.
        TolvTest::LogCapture log;
        std::unique_ptr<StereoPointCloud> cloud(TolvTest::makeCloud("c", 10, 7));
        std::istringstream in(StreamBytes().i32(-2).bytes + "xxxx");
        EXPECT_FALSE(cloud->loadDenseData(in, 4, 0));
        EXPECT_EQ(cloud->densePoints.cols(), 7);
        EXPECT_EQ(int64_t(in.tellg()), 4);
        EXPECT_TRUE(log.has(0,
                            "StereoPointCloud::loadDenseData error: invalid number of "
                            "densification points"));
    }
    struct Case {
        const char* what;
        std::string bytes;
        uint32_t mainPoints;
        int budget;
    } cases[] = {
        {"one byte short", good.substr(0, good.size() - 1), 10, 0},
        {"short under a budget too", good.substr(0, good.size() - 1), 10, 5},
        {"count far beyond the bytes", StreamBytes().i32(1 << 30).bytes + good.substr(4), 10, 0},
        {"parents name main points the cloud lacks", good, 9, 0},
        {"no main points at all", good, 0, 0},
        {"old layout short", oldBlock(1, 4).substr(0, 100), 10, 0},
    };
    // Unlike the negative count above, these failures leave the cloud without dense points: the
    // two it starts with are gone afterwards, so no half-read block remains. The main points are
    // sized per case because the parents are checked against their number.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TolvTest::LogCapture log;
        StereoPointCloud cloud;
        cloud.points.resize(3, c.mainPoints);
        cloud.colours.resize(3, c.mainPoints);
        cloud.densePoints.resize(3, 2);
        cloud.denseColours.resize(3, 2);
        cloud.denseParents.assign(2, 0);
        std::istringstream in(c.bytes);
        EXPECT_FALSE(cloud.loadDenseData(in, 4, c.budget));
        EXPECT_TRUE(TolvTest::isConsistent(cloud));
        EXPECT_EQ(cloud.densePoints.cols(), 0);
    }
    // A stream in a failed state reads nothing; peek gives 0 on it.
    std::istringstream failed(good);
    failed.setstate(std::ios::failbit);
    std::unique_ptr<StereoPointCloud> cloud(TolvTest::makeCloud("c", 10, 3));
    // The load fails before it touches the cloud, so its three dense points stay.
    EXPECT_FALSE(cloud->loadDenseData(failed, 4, 0));
    EXPECT_EQ(cloud->densePoints.cols(), 3);
    EXPECT_EQ(StereoPointCloud::peekDenseData(failed), 0);
    std::ostringstream bad;
    bad.setstate(std::ios::badbit);
    EXPECT_FALSE(cloud->saveDenseData(bad));
}

TEST(DenseDataBlock, ClearDropsOnlyTheDensePoints) {
    std::unique_ptr<StereoPointCloud> cloud(TolvTest::makeCloud("c", 10, 30));
    // A copy, so that the comparison below would notice a change to the main points.
    const Eigen::MatrixXf points = cloud->points;
    cloud->clearDenseData();
    // The matrix keeps its three rows and only loses its columns, so it still has the shape of a
    // list of 3D points.
    EXPECT_EQ(cloud->densePoints.rows(), 3);
    EXPECT_EQ(cloud->densePoints.cols(), 0);
    EXPECT_EQ(cloud->denseColours.cols(), 0);
    EXPECT_TRUE(cloud->denseParents.empty());
    EXPECT_EQ(cloud->points, points);
    EXPECT_EQ(cloud->pointSpacing, 1.5);
}

}  // namespace
