/*
 * Checks how a camera calibration is stored in a stream and how its inverse matrix keeps up with
 * it. Records are either saved from a live object or put together field by field with StreamBytes,
 * then loaded through loadCalibration, so the saving and loading sides are tested against bytes
 * written out by hand as well as against each other. Fields that arrived with a later stream
 * version must take their defaults when an older record is loaded, and counts that make no sense
 * must fail the load without handing over an object.
 */
#include "tolvdax/camera/cameracalibration.h"

#include <gtest/gtest.h>

#include <memory>

#include "../support/logcapture.h"
#include "streambytes.h"

using TolvDax::CameraCalibration;
using TolvTest::StreamBytes;

namespace {

// Label (16), class name (4 + 28), id, empty name.
const size_t kRecordHeader = 16 + 32 + 4 + 4;

// Takes ownership of the first loaded object. The result is null when nothing was loaded or when
// that object is of another class, so callers check ok before they dereference it.
std::unique_ptr<CameraCalibration> loadCalibration(const std::string& bytes, bool* ok = nullptr) {
    std::vector<TolvCore::Object*> loaded;
    const bool loadedOk = TolvTest::loadStream(bytes, loaded);
    if (ok) *ok = loadedOk;
    if (loaded.empty()) return nullptr;
    return std::unique_ptr<CameraCalibration>(dynamic_cast<CameraCalibration*>(loaded.front()));
}

// A calibration record of the version: fields 1 to 12, and 13 to 18 from "Tolvek_0420".
StreamBytes calibrationRecord(const std::string& version) {
    StreamBytes s(version);
    s.record("TolvDax.CameraCalibration", 1, true);
    // The values are listed row by row: 0.5 ends up at (0, 1) and 480 at (1, 2) of the loaded
    // matrix.
    s.matrix(3, 3, {1200, 0.5, 640, 0, 1100, 480, 0, 0, 1});
    s.i32(5).i32(1).f64(-0.1).f64(0.01).f64(0.001).f64(0.002).f64(-0.003);
    s.f64(7.5).i32(-1).str("first").i32(11).i32(12).str("third text");
    // Comparing as text gives the right order because the versions share a prefix and have four
    // digits, zero-padded.
    if (version >= "Tolvek_0420") s.i32(1).i32(2).i32(3).i32(4).f64(2.5).str("second");
    return s;
}

}  // namespace

TEST(CameraCalibration, DefaultRecordIs184BytesAndRoundTrips) {
    CameraCalibration calibration;
    // Subtracting the base class part leaves the calibration's own fields: matrix 8 + 72,
    // coefficients 8 + 40, seven integers 28, two doubles 16 and three empty strings of 4 bytes
    // each, together 184.
    EXPECT_EQ(calibration.byteSize("Tolvek_0458") - calibration.Object::byteSize("Tolvek_0458"),
              184u);

    calibration.setFocalLength(1000, 900);
    calibration.setPrincipalPoint(640, 480);
    calibration.setDistortion(0.1, -0.2, 0.003, 0.004, 0.05);
    calibration.extraText1 = "a";
    calibration.extraText2 = "bcdef";
    calibration.extraInt3 = 7;
    calibration.extraReal1 = 1.25;
    calibration.extraInt6 = -9;
    TolvTest::LogCapture log;
    bool saved = false;
    const std::string bytes = TolvTest::saveStream({&calibration}, &saved);
    ASSERT_TRUE(saved);

    bool ok = false;
    const auto loaded = loadCalibration(bytes, &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(loaded->calibrationMatrix, calibration.calibrationMatrix);
    EXPECT_EQ(loaded->distortion, calibration.distortion);
    EXPECT_EQ(loaded->extraText1, "a");
    EXPECT_EQ(loaded->extraText2, "bcdef");
    EXPECT_EQ(loaded->extraInt3, 7);
    EXPECT_EQ(loaded->extraReal1, 1.25);
    EXPECT_EQ(loaded->extraInt6, -9);
    // Saving the loaded object again also covers the fields that are not compared one by one
    // above.
    EXPECT_EQ(TolvTest::saveStream({loaded.get()}), bytes);
    EXPECT_FALSE(log.contains("Mismatched bytes"));
}

TEST(CameraCalibration, DefaultRecordBytes) {
    CameraCalibration calibration;
    const std::string bytes = TolvTest::saveStream({&calibration});
    // 11 + 56 + 184 = 251 bytes. The size is asserted first because substr throws when its start
    // lies beyond the end.
    ASSERT_EQ(bytes.size(), 11 + kRecordHeader + 184);
    StreamBytes expected;
    expected.matrix(3, 3, {1, 0, 0, 0, 1, 0, 0, 0, 1});
    expected.i32(5).i32(1).f64(0).f64(0).f64(0).f64(0).f64(0);
    expected.f64(0).i32(-1).str("").i32(0).i32(0).str("");
    expected.i32(0).i32(0).i32(0).i32(0).f64(0).str("");
    EXPECT_EQ(bytes.substr(11 + kRecordHeader), expected.bytes);
}

TEST(CameraCalibration, OlderRecordsLoadWithDefaults) {
    // 0419 and 0420 are neighbours on either side of the version that added the six later fields.
    for (const char* version : {"Tolvek_0400", "Tolvek_0419", "Tolvek_0420", "Tolvek_0458"}) {
        TolvTest::LogCapture log;
        bool ok = false;
        const auto loaded = loadCalibration(calibrationRecord(version).bytes, &ok);
        ASSERT_TRUE(ok) << version;
        EXPECT_EQ(loaded->calibrationMatrix(0, 1), 0.5);
        EXPECT_EQ(loaded->calibrationMatrix(1, 2), 480);
        EXPECT_EQ(loaded->distortion[4], -0.003);
        EXPECT_EQ(loaded->extraReal2, 7.5);
        EXPECT_EQ(loaded->extraText1, "first");
        EXPECT_EQ(loaded->extraInt5, 11);
        EXPECT_EQ(loaded->extraText3, "third text");
        // The conversion to std::string is needed: comparing two char pointers would compare
        // addresses, not text.
        const bool extras = std::string(version) >= "Tolvek_0420";
        EXPECT_EQ(loaded->extraInt1, extras ? 1 : 0) << version;
        EXPECT_EQ(loaded->extraInt4, extras ? 4 : 0) << version;
        EXPECT_EQ(loaded->extraReal1, extras ? 2.5 : 0.0) << version;
        EXPECT_EQ(loaded->extraText2, extras ? "second" : "") << version;
        // The inverse is recomputed from the stored K.
        EXPECT_TRUE((loaded->calibrationMatrix * loaded->inverseCalibrationMatrix)
                        .isApprox(Eigen::MatrixXd::Identity(3, 3), 1e-12));
        EXPECT_FALSE(log.contains("Mismatched bytes")) << version;
    }
}

TEST(CameraCalibration, InverseFollowsFocalLengthAndPrincipalPoint) {
    CameraCalibration calibration;
    calibration.setFocalLength(1000, 1000);
    calibration.setPrincipalPoint(640, 480);
    // The inverse maps the principal point to the viewing axis (0, 0, 1), which holds only if it
    // was updated after the last setter.
    const Eigen::Vector3d centre =
        calibration.inverseCalibrationMatrix * Eigen::Vector3d(640, 480, 1);
    EXPECT_NEAR(centre.x(), 0.0, 1e-15);
    EXPECT_NEAR(centre.y(), 0.0, 1e-15);
    EXPECT_EQ(centre.z(), 1.0);

    const Eigen::MatrixXd K = calibration.calibrationMatrix;
    const Eigen::MatrixXd Kinv = calibration.inverseCalibrationMatrix;
    calibration.setDistortion(1, 2, 3, 4, 5);
    EXPECT_EQ(calibration.calibrationMatrix, K);
    EXPECT_EQ(calibration.inverseCalibrationMatrix, Kinv);
    EXPECT_EQ(calibration.distortion[2], 3.0);
}

TEST(CameraCalibration, DamagedCountsFailTheLoad) {
    struct Case {
        const char* what;
        int32_t rows, columns, coefficients, coefficientColumns;
    };
    // 0x40000000 squared is 2 to the power 60, which becomes 0 in 32-bit arithmetic, so a product
    // taken in that width would look harmless.
    const Case cases[] = {
        {"huge matrix", 0x40000000, 0x40000000, 5, 1},
        {"negative rows", -3, 3, 5, 1},
        {"huge coefficient count", 3, 3, 0x7FFFFFFF, 1},
        {"negative coefficient columns", 3, 3, 5, -1},
    };
    for (const Case& c : cases) {
        StreamBytes s("Tolvek_0458");
        s.record("TolvDax.CameraCalibration", 1, true);
        s.i32(c.rows).i32(c.columns);
        // With other row counts no matrix values follow, so the loader has to refuse the counts
        // themselves.
        if (c.rows == 3)
            for (double v : {1, 0, 0, 0, 1, 0, 0, 0, 1}) s.f64(v);
        s.i32(c.coefficients).i32(c.coefficientColumns);
        for (int i = 0; i < 5; ++i) s.f64(0);
        s.f64(0).i32(-1).str("").i32(0).i32(0).str("");
        s.i32(0).i32(0).i32(0).i32(0).f64(0).str("");
        bool ok = true;
        const auto loaded = loadCalibration(s.bytes, &ok);
        EXPECT_FALSE(ok) << c.what;
        EXPECT_FALSE(loaded) << c.what;
    }
}
