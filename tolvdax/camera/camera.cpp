/*
 * Keeps a camera's image file, matrices, observations, masks and neighbours, and moves them to and
 * from versioned stream records. Loading has three steps: load reads the values and keeps
 * references to other objects as ids, resolveLinks turns the ids into pointers, and afterLoad
 * unpacks an embedded image and registers the observations with their points. Saving needs
 * registerForSave first, so that linked objects are registered before save asks for their ids. The
 * record layout is repeated in load, save and byteSize, which have to change together.
 */
#include "tolvdax/camera/camera.h"

#include <sys/stat.h>
#include <unistd.h>

#include <Eigen/LU>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>

#include "platform/posix/safefile.h"
#include "quibcuda/imagefiles/exifreader.h"
#include "tolvcore/objectsystems/functionlist.h"
#include "tolvcore/objectsystems/instream.h"
#include "tolvcore/objectsystems/outstream.h"
#include "tolvcore/utils/log.h"
#include "tolvdax/points/point.h"

namespace TolvDax {

namespace {

// Stream versions at which the camera record changed.
const char* const kVersionMaskRecords = "Tolvek_0411";    // undistorted mask; full paths
// Versions are compared as strings; this gives the numeric order because the prefix is the same
// and the number has four digits in each.
const char* const kVersionObservationXY = "Tolvek_0412";  // positions as doubles
const char* const kVersionMask = "Tolvek_0415";
const char* const kVersionImageIndex = "Tolvek_0427";
const char* const kVersionNeighbors = "Tolvek_0430";
const char* const kVersionEmbeddedImage = "Tolvek_0431";
// Affects only the expected record size in byteSize; BitMask::load recognises the form by itself.
const char* const kVersionRawMasks = "Tolvek_0436";
const char* const kVersionNeighborMatrix = "Tolvek_0442";
const char* const kVersionStoredFlag = "Tolvek_0452";  // last one that derives hasObservations
// Positions take two floats instead of two doubles from here on.
const char* const kVersionFloatXY = "Tolvek_0455";

void addClassFactory() {
    TolvCore::insertObjectFactory(Camera::staticClassName(), &TolvCore::objectFactory<Camera>);
}

// Rounds up to a multiple of 4, the space a string's characters take in a record: 5 gives 8, while
// 8 and 0 stay as they are.
uint64_t paddedLength(uint64_t length) {
    return (length + 3) / 4 * 4;
}

// Reads row and column counts and the elements row by row; the count is checked against the
// bytes that remain before the matrix is sized.
bool readMatrix(TolvCore::InStream& stream, Eigen::MatrixXd& matrix) {
    int32_t rows = 0, columns = 0;
    if (!stream.readInt32(rows) || !stream.readInt32(columns)) return false;
    if (rows < 0 || columns < 0 || !stream.canRead(int64_t(rows) * columns, 8)) {
        stream.fail();
        return false;
    }
    // The elements are read singly because Eigen stores a MatrixXd by columns, while the record
    // holds it by rows.
    matrix.resize(rows, columns);
    for (int32_t r = 0; r < rows; ++r)
        for (int32_t c = 0; c < columns; ++c) stream.readDouble(matrix(r, c));
    return true;
}

// The counterpart of readMatrix: both counts, then the elements row by row.
void writeMatrix(TolvCore::OutStream& stream, const Eigen::MatrixXd& matrix) {
    stream.writeInt32(int32_t(matrix.rows()));
    stream.writeInt32(int32_t(matrix.cols()));
    for (Eigen::Index r = 0; r < matrix.rows(); ++r)
        for (Eigen::Index c = 0; c < matrix.cols(); ++c) stream.writeDouble(matrix(r, c));
}

// The stored name's last component, after the last '/' or '\\' (a stored path may come from
// either system, and a crafted one must not reach outside the folder it is extracted to).
std::string fileNameOf(const std::string& path) {
    // Both separators count, so "C:\photos\a.jpg" gives "a.jpg". A path that ends in a separator
    // gives an empty name, which extractEmbeddedImage handles.
    const size_t cut = path.find_last_of("/\\");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

// Tests by actually opening the file and closes it again; refreshFileInfo opens the descriptor
// that is kept.
bool canOpenForReading(const std::string& path) {
    std::string error;
    const int fd = TolvPlatform::openRegularFileForReading(path, &error);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

// Writes all bytes to the descriptor; false on any failure.
bool writeAll(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
        // write may take fewer bytes than asked, so the loop goes on from where it stopped. An
        // interrupted call is repeated, and a result of 0 counts as failure, which keeps the loop
        // from spinning.
        const ssize_t written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        data += written;
        size -= size_t(written);
    }
    return true;
}

}  // namespace

bool registerCameraFactory() {
    static bool registered = false;
    return TolvCore::registerClassFunctions(registered, &addClassFactory, nullptr);
}

// The matrices have dynamic size, so their shapes are set here; an untouched camera is saved with
// 3 x 3, 3 x 1 and 3 x 4 zeros.
Camera::Camera()
    : rotation(Eigen::MatrixXd::Zero(3, 3)),
      translation(Eigen::MatrixXd::Zero(3, 1)),
      projectionMatrix(Eigen::MatrixXd::Zero(3, 4)),
      inverseProjectionBlock(Eigen::MatrixXd::Zero(3, 3)) {}

Camera::~Camera() {
    // The points were given this camera's address by addObservation, so it has to be withdrawn
    // before the object goes away.
    for (const Observation& observation : observations)
        if (observation.point) observation.point->removeObservation(this);
    closeFile();
}

void Camera::closeFile() {
    if (mFileHandle >= 0) ::close(mFileHandle);
    // Makes a second call do nothing; closing the old number again could hit a descriptor that was
    // opened in the meantime.
    mFileHandle = -1;
}

// --- Image file ---

bool Camera::setImageFile(const std::string& path, int32_t w, int32_t h) {
    // The path and size are stored even when the file cannot be opened and the result is false.
    imagePath = path;
    width = w;
    height = h;
    imageExists = canOpenForReading(path);
    if (imageExists) {
        refreshFileInfo();
        readOrientation();
    }
    return imageExists;
}

void Camera::refreshFileInfo() {
    // The old descriptor and figures go first, so a failure below leaves no handle and a size and
    // time of 0.
    closeFile();
    imageFileSize = 0;
    imageFileTime = 0;
    // Held open while the camera lives. Other programs may still write the file: POSIX has
    // no sharing mode that keeps writers out.
    std::string error;
    const int fd = TolvPlatform::openRegularFileForReading(imagePath, &error);
    if (fd < 0) return;
    struct stat status;
    // Asks the open descriptor rather than the path, so size and time belong to the file that is
    // held even if the path is given to another file.
    if (::fstat(fd, &status) != 0) {
        ::close(fd);
        return;
    }
    mFileHandle = fd;
    imageFileSize = uint32_t(uint64_t(status.st_size));
    imageFileTime = uint32_t(uint64_t(status.st_mtime));
}

void Camera::readOrientation() {
    const ExifReader reader(imagePath);
    // Tag 274 is the EXIF orientation. Without it, or with a text not listed below, the angle
    // keeps its value.
    if (!reader.hasData() || !reader.hasTag(274)) return;
    const std::string text = reader.getString(274);
    // The angles are in radians: a quarter turn either way or a half turn.
    if (text == "Top-left")
        orientationAngle = 0.0f;
    else if (text == "Left-bottom")
        orientationAngle = 1.5707964f;
    else if (text == "Bottom-right")
        orientationAngle = 3.1415927f;
    else if (text == "Right-top")
        orientationAngle = -1.5707964f;
}

// --- Persistence ---

uint64_t Camera::embeddedByteCount() const {
    if (!embedImage) return 0;
    // Between load and afterLoad the bytes read; when saving those of the open file. A camera
    // that cannot read its file embeds nothing rather than write a record it cannot fill.
    if (!embeddedImage.empty()) return embeddedImage.size();
    // The record stores the size as a signed 32-bit count.
    return mFileHandle >= 0 && imageFileSize <= uint32_t(INT32_MAX) ? imageFileSize : 0;
}

// Reads the record in the order save writes it, leaving out fields that the stream's version does
// not have yet. Counts are checked against the remaining bytes before storage is sized by them.
// Pointers are not valid afterwards; resolveLinks has to follow.
void Camera::load(TolvCore::InStream& stream) {
    Object::load(stream);
    const std::string version = stream.version();

    readMatrix(stream, rotation);
    {
        // The translation keeps, for each row, the last value stored for it.
        Eigen::MatrixXd stored;
        if (readMatrix(stream, stored)) {
            translation.resize(stored.rows(), 1);
            for (Eigen::Index r = 0; r < stored.rows(); ++r)
                translation(r, 0) = stored.cols() > 0 ? stored(r, stored.cols() - 1) : 0.0;
        }
    }
    readMatrix(stream, projectionMatrix);
    // Both values are derived and not stored, so they are computed again as soon as the matrices
    // are there.
    updateCenter();
    updateInverseProjectionBlock();

    stream.readInt32(mCalibrationId);
    stream.readString(imagePath);
    std::string secondPath;
    // Read to keep the stream position right, then dropped; save writes the image path in both
    // places.
    stream.readString(secondPath);
    stream.readBool(hasObservations);
    stream.readBool(imageExists);
    stream.readInt32(width);
    stream.readInt32(height);
    stream.readFloat(orientationAngle);

    int32_t count = 0;
    stream.readInt32(count);
    // An id takes 4 bytes; two doubles make it 20 and two floats 12.
    const uint64_t entryBytes = version < kVersionObservationXY ? 4
                                : version < kVersionFloatXY     ? 20
                                                                : 12;
    if (count < 0 || !stream.canRead(count, entryBytes)) {
        stream.fail();
        return;
    }
    observations.assign(size_t(count), Observation());
    // Kept parallel to observations: entry i is the id of the point that observation i will refer
    // to.
    mObservationIds.assign(size_t(count), 0);
    for (int32_t i = 0; i < count; ++i) {
        stream.readInt32(mObservationIds[size_t(i)]);
        Observation& observation = observations[size_t(i)];
        // These records hold ids alone. The position keeps its default until afterLoad looks at
        // it.
        if (version < kVersionObservationXY) continue;
        if (version < kVersionFloatXY) {
            double x = 0.0, y = 0.0;
            stream.readDouble(x);
            stream.readDouble(y);
            observation.x = float(x);
            observation.y = float(y);
        } else {
            stream.readFloat(observation.x);
            stream.readFloat(observation.y);
        }
    }
    // Replaces the flag read above for these versions; the flag still had to be read to reach the
    // fields behind it.
    if (version <= kVersionStoredFlag) hasObservations = count > 0;

    // Cleared first, because an older record may lack one or both masks and must not leave those
    // from before.
    undistortedMask = BitMask();
    mask = BitMask();
    if (version >= kVersionMaskRecords && !undistortedMask.load(stream)) return;
    if (version >= kVersionMask && !mask.load(stream)) return;
    if (version >= kVersionImageIndex) stream.readInt32(imageIndex);

    neighbors.clear();
    mNeighborIds.clear();
    if (version >= kVersionNeighbors) {
        const bool withMatrix = version >= kVersionNeighborMatrix;
        int32_t k = 0;
        stream.readInt32(k);
        // An entry is a 4-byte id, with 9 doubles behind it in later versions: 4 + 72 = 76.
        if (k < 0 || !stream.canRead(k, withMatrix ? 76 : 4)) {
            stream.fail();
            return;
        }
        neighbors.reserve(size_t(k));
        mNeighborIds.reserve(size_t(k));
        for (int32_t i = 0; i < k; ++i) {
            int32_t id = 0;
            stream.readInt32(id);
            Neighbor neighbor;
            // Records without matrices get the identity.
            const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
            std::copy(identity, identity + 9, neighbor.matrix);
            if (withMatrix)
                for (double& value : neighbor.matrix) stream.readDouble(value);
            neighbors.push_back(neighbor);
            mNeighborIds.push_back(id);
        }
    }

    embedImage = false;
    embeddedImage.clear();
    if (version >= kVersionEmbeddedImage) {
        // A size of 0 means that no image is embedded.
        int32_t size = 0;
        stream.readInt32(size);
        if (size < 0 || !stream.canRead(size, 1)) {
            stream.fail();
            return;
        }
        imageFileSize = uint32_t(size);
        if (size != 0) {
            embedImage = true;
            embeddedImage.resize(size_t(size));
            stream.readBytes(size, embeddedImage.data());
        }
    }
    // byteSize works from the members just filled, embedded bytes included, so this compares what
    // was read with what the version's layout calls for.
    stream.checkLoadedBytes(stream.position() - stream.recordStart(), byteSize(version));
}

// Runs between load and afterLoad. The ids are dropped at the end because the pointers replace
// them.
void Camera::resolveLinks(TolvCore::InStream& stream) {
    if (mCalibrationId != 0) stream.resolveLink(calibration, mCalibrationId);
    for (size_t i = 0; i < observations.size() && i < mObservationIds.size(); ++i)
        stream.resolveLink(observations[i].point, mObservationIds[i]);
    if (stream.version() >= kVersionNeighbors)
        for (size_t i = 0; i < neighbors.size() && i < mNeighborIds.size(); ++i)
            stream.resolveLink(neighbors[i].camera, mNeighborIds[i]);
    mCalibrationId = 0;
    mObservationIds.clear();
    mNeighborIds.clear();
}

void Camera::afterLoad(const std::string& directory) {
    // Has to come before the file is opened below: a successful extraction changes imagePath to
    // the new file.
    if (!embeddedImage.empty() && imageFileSize != 0 && !directory.empty()) extractEmbeddedImage();
    // The bytes are released whether or not they were extracted; from here on embeddedByteCount
    // goes by the open file.
    embeddedImage.clear();
    embeddedImage.shrink_to_fit();

    if (canOpenForReading(imagePath)) refreshFileInfo();

    // Positions outside the usable image (the marker of an unknown one included) are
    // replaced by the projection of the point.
    for (Observation& observation : observations) {
        if (!observation.point) continue;
        // With a width of 100, x is kept from 1 to 98; 98.5 is replaced.
        if (observation.x < 1.0f || observation.x > float(width - 2) || observation.y < 1.0f ||
            observation.y > float(height - 2)) {
            double x = 0.0, y = 0.0;
            projectPoint(*observation.point, x, y, false);
            observation.x = float(x);
            observation.y = float(y);
        }
    }
    // A separate pass after the corrections, so that the points receive the final positions.
    for (const Observation& observation : observations)
        if (observation.point)
            observation.point->addObservation(this, observation.x, observation.y);

    // With a calibration the two masks are kept only as a pair of equal size; otherwise both are
    // emptied.
    if ((mask.width != undistortedMask.width || mask.height != undistortedMask.height) &&
        calibration) {
        mask = BitMask();
        undistortedMask = BitMask();
    }
}

bool Camera::registerForSave(TolvCore::OutStream& stream) {
    // Neighbours may refer back to each other, and this early return is the only place where the
    // recursion between them can end.
    if (!Object::registerForSave(stream)) return false;
    if (calibration) calibration->registerForSave(stream);
    for (const Observation& observation : observations)
        if (observation.point) observation.point->registerForSave(stream);
    for (const Neighbor& neighbor : neighbors)
        if (neighbor.camera) neighbor.camera->registerForSave(stream);
    return true;
}

void Camera::save(TolvCore::OutStream& stream) {
    // Taken before the base class writes, because byteSize counts the base class's bytes as well.
    const uint64_t start = stream.position();
    Object::save(stream);
    writeMatrix(stream, rotation);
    writeMatrix(stream, translation);
    writeMatrix(stream, projectionMatrix);
    stream.writeInt32(stream.idOf(calibration.get()));
    stream.writeString(imagePath);
    // Fills the place of the second path that load reads and drops.
    stream.writeString(imagePath);
    stream.writeBool(hasObservations);
    stream.writeBool(imageExists);
    stream.writeInt32(width);
    stream.writeInt32(height);
    stream.writeFloat(orientationAngle);
    stream.writeInt32(int32_t(observations.size()));
    for (const Observation& observation : observations) {
        stream.writeInt32(stream.idOf(observation.point));
        stream.writeFloat(observation.x);
        stream.writeFloat(observation.y);
    }
    undistortedMask.save(stream);
    mask.save(stream);
    stream.writeInt32(imageIndex);
    stream.writeInt32(int32_t(neighbors.size()));
    for (const Neighbor& neighbor : neighbors) {
        stream.writeInt32(stream.idOf(neighbor.camera));
        for (double value : neighbor.matrix) stream.writeDouble(value);
    }

    if (embeddedByteCount() != 0) {
        // The bytes come from the handle held since the last refresh, so they belong to the
        // file whose size was recorded. A file that has shrunk since leaves the record
        // short, and the size check below fails the save rather than store a cut image.
        stream.writeInt32(int32_t(imageFileSize));
        // At most 1 MiB is held at a time, so a large image is not read into memory as a whole.
        std::vector<char> chunk(std::min<size_t>(imageFileSize, size_t(1) << 20));
        uint64_t offset = 0;
        while (offset < imageFileSize) {
            const size_t want = size_t(std::min<uint64_t>(chunk.size(), imageFileSize - offset));
            // pread takes its own offset and leaves the descriptor's position alone. It may return
            // fewer bytes than asked, so the offset advances by what was really read.
            const ssize_t got = ::pread(mFileHandle, chunk.data(), want, off_t(offset));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) {
                TOLV_LOG(2, "Camera::save error: cannot read the image file " << imagePath);
                break;
            }
            stream.writeBytes(got, chunk.data());
            offset += uint64_t(got);
        }
    } else {
        stream.writeInt32(0);
    }
    stream.checkSavedBytes(stream.position() - start, byteSize(stream.version()));
}

// The size the record has in the given version, used to check both loading and saving. The 24
// bytes are the row and column counts of the three matrices. With the default shapes their
// elements add 8 * (9 + 3 + 12) = 192 bytes.
uint64_t Camera::byteSize(const std::string& version) const {
    const uint64_t m = observations.size();
    const uint64_t k = neighbors.size();
    uint64_t size = Object::byteSize(version) + 24 +
                    8 * uint64_t(rotation.size() + translation.size() + projectionMatrix.size()) +
                    36 + 4 * m;
    if (version >= kVersionMaskRecords) {
        // Both stored paths are taken to have the length of imagePath.
        size += 2 * paddedLength(imagePath.size());
    } else {
        // Old records stored the file name from its last '/' on, and a thumbnail's name.
        const size_t slash = imagePath.rfind('/');
        const std::string name = slash == std::string::npos ? imagePath : imagePath.substr(slash);
        // For "/a/b.jpg" the name is "/b.jpg" with 6 characters: 8 bytes padded, and 6 + 14 = 20
        // for the thumbnail's name.
        size += paddedLength(name.size()) + paddedLength(name.size() + 14);
    }
    // Together with the 4-byte id counted above this gives the 20 or 12 bytes per observation that
    // load expects.
    if (version >= kVersionObservationXY) size += (version < kVersionFloatXY ? 16 : 8) * m;
    const bool runLength = version < kVersionRawMasks;
    if (version >= kVersionMaskRecords)
        size += uint64_t(undistortedMask.getSerializedSize(runLength));
    if (version >= kVersionMask) size += uint64_t(mask.getSerializedSize(runLength));
    if (version >= kVersionImageIndex) size += 4;
    if (version >= kVersionNeighbors) size += 4 + 4 * k;
    if (version >= kVersionNeighborMatrix) size += 72 * k;
    // The size field is there even when no image is embedded.
    if (version >= kVersionEmbeddedImage) size += 4 + embeddedByteCount();
    return size;
}

void Camera::extractEmbeddedImage() {
    // The image goes into the process's private folder, never where the stream says: only
    // the last component of the stored name is used, and the file is created new (no
    // existing file or link is followed or overwritten).
    const std::string folder = TolvPlatform::privateTemporaryFolder();
    if (folder.empty()) {
        TOLV_LOG(1,
                 "Camera::afterLoad warning: no private folder for the embedded image of " << name);
        return;
    }
    const std::string storedName = fileNameOf(imagePath);
    std::string path;
    std::string error;
    int fd = -1;
    // An empty name and the two directory names cannot name a file, so they go straight to the
    // fallback below.
    if (!storedName.empty() && storedName != "." && storedName != "..") {
        // The image index in front keeps equal names from different folders apart: index 7 and
        // "b.jpg" give "7b.jpg".
        path = folder + std::to_string(imageIndex) + storedName;
        fd = TolvPlatform::createExclusiveFile(path, &error);
    }
    if (fd < 0) {
        // A clash, or a name that cannot be used: a fresh name of our own, same extension.
        const size_t dot = storedName.rfind('.');
        std::string extension = dot == std::string::npos ? std::string() : storedName.substr(dot);
        // The extension comes from the stored name, so an overlong one is dropped instead of
        // carried over.
        if (extension.size() > 16) extension.clear();
        path = TolvPlatform::privateTemporaryFileName(extension);
        // A second try without the extension, in case it was the reason why no name was given.
        if (path.empty()) path = TolvPlatform::privateTemporaryFileName(std::string());
        fd = path.empty() ? -1 : TolvPlatform::createExclusiveFile(path, &error);
    }
    if (fd < 0) {
        TOLV_LOG(1, "Camera::afterLoad warning: cannot extract the embedded image of "
                        << name << ": " << error);
        return;
    }
    const bool written = writeAll(fd, embeddedImage.data(), embeddedImage.size());
    // close can report a write error that write itself did not, so its result counts too. It is
    // called even after a failed write, so the descriptor is not leaked.
    const bool closed = ::close(fd) == 0;
    if (!written || !closed) {
        ::unlink(path.c_str());
        TOLV_LOG(1, "Camera::afterLoad warning: cannot write the embedded image of " << name);
        return;
    }
    // Set only after a complete write; on every earlier return the camera keeps the stored path.
    imagePath = path;
}

}  // namespace TolvDax
