/*
 * Holds a camera's K together with its inverse and distortion coefficients, and moves them to and
 * from a stream. The setters and load() change K and then call updateInverse(), so code that
 * writes calibrationMatrix directly has to keep the inverse in step itself. load(), save() and
 * byteSize() describe one record layout three times: a field added to one must be added to the
 * others, in the same order, or the byte checks that close load() and save() no longer agree.
 */
#include "tolvdax/camera/cameracalibration.h"

#include <Eigen/LU>
#include <algorithm>
#include <cmath>

#include "tolvcore/objectsystems/functionlist.h"
#include "tolvcore/objectsystems/instream.h"
#include "tolvcore/objectsystems/outstream.h"

namespace TolvDax {

namespace {

const char* const kVersionExtras = "Tolvek_0420";

void addClassFactory() {
    TolvCore::insertObjectFactory(CameraCalibration::staticClassName(),
                                  &TolvCore::objectFactory<CameraCalibration>);
}

}  // namespace

bool registerCameraCalibrationFactory() {
    // The header defines a registrar in every translation unit that includes it, so this function
    // can run many times at start-up; all the calls share this one flag.
    static bool registered = false;
    return TolvCore::registerClassFunctions(registered, &addClassFactory, nullptr);
}

CameraCalibration::CameraCalibration()
    : calibrationMatrix(Eigen::MatrixXd::Identity(3, 3)),
      inverseCalibrationMatrix(Eigen::MatrixXd::Identity(3, 3)),
      distortion(Eigen::VectorXd::Zero(5)) {}

void CameraCalibration::updateInverse() {
    if (calibrationMatrix.rows() != calibrationMatrix.cols()) {
        // Only a damaged stream gives a non-square K; it has no inverse.
        inverseCalibrationMatrix.setConstant(calibrationMatrix.rows(), calibrationMatrix.cols(),
                                             std::nan(""));
        return;
    }
    inverseCalibrationMatrix = calibrationMatrix.inverse();
}

// Only the diagonal changes; skew and principal point stay. The inverse is computed once, after
// both entries are in place.
void CameraCalibration::setFocalLength(double fx, double fy) {
    calibrationMatrix(0, 0) = fx;
    calibrationMatrix(1, 1) = fy;
    updateInverse();
}

void CameraCalibration::setPrincipalPoint(double cx, double cy) {
    calibrationMatrix(0, 2) = cx;
    calibrationMatrix(1, 2) = cy;
    updateInverse();
}

void CameraCalibration::setDistortion(double k1, double k2, double p1, double p2, double k3) {
    // A loaded record may have left another length, and the comma initialiser below needs exactly
    // five places.
    distortion.resize(5);
    distortion << k1, k2, p1, p2, k3;
}

void CameraCalibration::distortionCoefficients(double coefficients[5]) const {
    // Two stored coefficients give k1, k2, 0, 0, 0; entries past the fifth are ignored.
    for (int i = 0; i < 5; ++i) coefficients[i] = i < distortion.size() ? distortion[i] : 0.0;
}

double CameraCalibration::largestDistortion() const {
    // Starting at 0 makes an empty vector count as no distortion.
    double largest = 0.0;
    for (Eigen::Index i = 0; i < distortion.size(); ++i)
        largest = std::max(largest, std::fabs(distortion[i]));
    return largest;
}

void CameraCalibration::load(TolvCore::InStream& stream) {
    Object::load(stream);

    int32_t rows = 0, columns = 0;
    stream.readInt32(rows);
    stream.readInt32(columns);
    // The element count is checked against the bytes that remain before K is resized.
    if (rows < 0 || columns < 0 || !stream.canRead(int64_t(rows) * columns, 8)) {
        stream.fail();
        return;
    }
    calibrationMatrix.resize(rows, columns);
    // The stream holds K row by row while Eigen stores it by columns, so the entries are read
    // singly and not as one block.
    for (int32_t r = 0; r < rows; ++r)
        for (int32_t c = 0; c < columns; ++c) stream.readDouble(calibrationMatrix(r, c));
    // The inverse is not part of the record and has to be rebuilt from the K just read.
    updateInverse();

    int32_t count = 0, valueColumns = 0;
    stream.readInt32(count);
    stream.readInt32(valueColumns);
    if (count < 0 || valueColumns < 0 || !stream.canRead(int64_t(count) * valueColumns, 8)) {
        stream.fail();
        return;
    }
    // Entry i keeps the last of the values stored for it (one in every written stream).
    distortion = Eigen::VectorXd::Zero(count);
    for (int32_t i = 0; i < count; ++i)
        for (int32_t m = 0; m < valueColumns; ++m) stream.readDouble(distortion[i]);

    stream.readDouble(extraReal2);
    // Read only to step over its four bytes; save() writes -1 in this place.
    int32_t reserved = 0;
    stream.readInt32(reserved);
    stream.readString(extraText1);
    stream.readInt32(extraInt5);
    stream.readInt32(extraInt6);
    stream.readString(extraText3);
    // Records of earlier versions end here, and the remaining fields keep the values they had
    // before loading. The version is compared as text, character by character.
    if (stream.version() >= kVersionExtras) {
        stream.readInt32(extraInt1);
        stream.readInt32(extraInt2);
        stream.readInt32(extraInt3);
        stream.readInt32(extraInt4);
        stream.readDouble(extraReal1);
        stream.readString(extraText2);
    }
    stream.checkLoadedBytes(stream.position() - stream.recordStart(), byteSize(stream.version()));
}

void CameraCalibration::save(TolvCore::OutStream& stream) {
    const uint64_t start = stream.position();
    Object::save(stream);
    stream.writeInt32(int32_t(calibrationMatrix.rows()));
    stream.writeInt32(int32_t(calibrationMatrix.cols()));
    for (Eigen::Index r = 0; r < calibrationMatrix.rows(); ++r)
        for (Eigen::Index c = 0; c < calibrationMatrix.cols(); ++c)
            stream.writeDouble(calibrationMatrix(r, c));
    stream.writeInt32(int32_t(distortion.size()));
    // One value per coefficient: this is the valueColumns that load() reads back.
    stream.writeInt32(1);
    for (Eigen::Index i = 0; i < distortion.size(); ++i) stream.writeDouble(distortion[i]);
    stream.writeDouble(extraReal2);
    stream.writeInt32(-1);
    stream.writeString(extraText1);
    stream.writeInt32(extraInt5);
    stream.writeInt32(extraInt6);
    stream.writeString(extraText3);
    stream.writeInt32(extraInt1);
    stream.writeInt32(extraInt2);
    stream.writeInt32(extraInt3);
    stream.writeInt32(extraInt4);
    stream.writeDouble(extraReal1);
    stream.writeString(extraText2);
    stream.checkSavedBytes(stream.position() - start, byteSize(stream.version()));
}

uint64_t CameraCalibration::byteSize(const std::string& version) const {
    using TolvCore::Stream;
    // With a 3 x 3 K and five coefficients the numbers take 8 + 72 + 8 + 40 + 8 + 4 + 8 = 148
    // bytes, to which the base record and the two texts are added. The later fields add 16 + 8 =
    // 24 bytes and one more text.
    uint64_t size = Object::byteSize(version) + 4 + 4 +
                    8 * uint64_t(calibrationMatrix.rows() * calibrationMatrix.cols()) + 4 + 4 +
                    8 * uint64_t(distortion.size()) + 8 + 4 + Stream::stringByteSize(extraText1) +
                    4 + 4 + Stream::stringByteSize(extraText3);
    if (version >= kVersionExtras) size += 4 * 4 + 8 + Stream::stringByteSize(extraText2);
    return size;
}

}  // namespace TolvDax
