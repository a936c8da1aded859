/*
 * Moves a cloud's dense points between memory and the container's dense block. Saving writes
 * layout 4, while loading accepts four layouts chosen by the version and carries the positions of
 * the older ones back into the cloud frame with the inverse of the transform. Both the transform
 * and the main points must therefore be in place before loadDenseData runs, the latter because
 * each parent is checked against their number. The block helpers report the stream state, so that
 * steps chain with && and the first failure stops the rest.
 */
#include <Eigen/LU>

#include <algorithm>
#include <istream>
#include <ostream>

#include "tolvcore/inputoutput/endian.h"
#include "tolvcore/utils/log.h"
#include "tolvmvs/src/tolvombrin/stereo/stereopointcloud.h"

namespace TolvOmbrin {

namespace {

// Reads count elements of T as one little-endian block; false on a short read.
template <typename T>
bool readBlock(std::istream& in, T* values, int64_t count) {
    // An empty block counts as success and leaves the stream alone, which lets a cloud without
    // dense points pass through the same chain of reads.
    if (count <= 0) return true;
    in.read(reinterpret_cast<char*>(values), std::streamsize(count * int64_t(sizeof(T))));
    if (!in) return false;
    if (!TolvCore::Endian::hostIsLittleEndian() && sizeof(T) > 1)
        TolvCore::Endian::swapArray(sizeof(T), count, values);
    return true;
}

// On a big-endian host each element is swapped in a local copy, because the caller's array is
// const and stays in use after the save.
template <typename T>
bool writeBlock(std::ostream& out, const T* values, int64_t count) {
    if (count <= 0) return bool(out);
    if (TolvCore::Endian::hostIsLittleEndian() || sizeof(T) == 1) {
        out.write(reinterpret_cast<const char*>(values),
                  std::streamsize(count * int64_t(sizeof(T))));
        return bool(out);
    }
    for (int64_t i = 0; i < count; ++i) {
        T v = values[i];
        TolvCore::Endian::swapBytes(sizeof(T), &v);
        out.write(reinterpret_cast<const char*>(&v), sizeof(T));
    }
    return bool(out);
}

// A file stream can seek beyond its end without failing, so success here does not prove that the
// bytes exist. loadDenseData compares the length beforehand where the stream can tell it.
bool skip(std::istream& in, int64_t bytes) {
    if (bytes <= 0) return true;
    in.seekg(std::streamoff(bytes), std::ios::cur);
    return bool(in);
}

// Bytes from the read position to the end of the stream; -1 when the stream cannot tell.
int64_t remainingBytes(std::istream& in) {
    const std::streampos here = in.tellg();
    if (here == std::streampos(-1)) return -1;
    in.seekg(0, std::ios::end);
    const std::streampos end = in.tellg();
    in.seekg(here);
    // A failed seek leaves the stream in a state in which later reads fail too. Clearing it and
    // going back lets the load continue without the length check.
    if (end == std::streampos(-1) || !in) {
        in.clear();
        in.seekg(here);
        return -1;
    }
    return int64_t(end - here);
}

// Bytes of a block of M points in the layout (without the count).
int64_t blockBytes(int layout, int64_t m) {
    // A point takes 12 bytes of float position, 3 of colour and 4 of parent, 19 in all; double
    // positions make it 24 + 3 + 4 = 31. Layout 3 puts four doubles, 32 bytes, in front. Ten
    // points need 190, 222 or 310 bytes.
    switch (layout) {
        case 4:
            return 19 * m;
        case 3:
            return 32 + 19 * m;
        default:
            return 31 * m;
    }
}

int layoutOf(uint64_t version) {
    if (version >= 4) return 4;
    if (version == 3) return 3;
    if (version == 2) return 2;
    return 1;
}

}  // namespace

bool StereoPointCloud::saveDenseData(std::ostream& out) {
    if (!out.good()) return false;
    const int64_t m = densePoints.cols();
    const int32_t count = int32_t(m);
    if (!writeBlock(out, &count, 1)) return false;
    // The block of a cloud without dense points is just the 4 bytes of its count.
    if (m <= 0) return bool(out);
    writeBlock(out, densePoints.data(), 3 * m);
    // Arrays of another length still give a block of 4 + 19 M bytes: missing colours are
    // white, missing parents 0.
    if (denseColours.rows() == 3 && denseColours.cols() == m) {
        writeBlock(out, denseColours.data(), 3 * m);
    } else {
        const std::vector<uint8_t> white(size_t(3 * m), 255);
        writeBlock(out, white.data(), 3 * m);
    }
    if (int64_t(denseParents.size()) == m) {
        writeBlock(out, denseParents.data(), m);
    } else {
        const std::vector<uint32_t> zeros(size_t(m), 0);
        writeBlock(out, zeros.data(), m);
    }
    return bool(out);
}

bool StereoPointCloud::loadDenseData(std::istream& in, uint64_t version, int pointBudget) {
    if (!in.good()) return false;
    int32_t m = 0;
    if (!readBlock(in, &m, 1)) {
        clearDenseData();
        return false;
    }
    if (m < 0) {
        TOLV_LOG(0,
                 "StereoPointCloud::loadDenseData error: invalid number of densification "
                 "points");
        return false;
    }
    const int layout = layoutOf(version);
    // The block must hold what its count claims before anything is allocated.
    const int64_t remaining = remainingBytes(in);
    // Surplus bytes are fine, since other data may follow the block. With an unknown length (-1)
    // the test is passed over and a short block shows up in the reads below.
    if (remaining >= 0 && remaining < blockBytes(layout, m)) {
        TOLV_LOG(0,
                 "StereoPointCloud::loadDenseData error: the block is shorter than its "
                 "number of densification points");
        // The position is just behind the count, not behind the block, so the stream is marked as
        // failed to stop a caller from reading on.
        in.setstate(std::ios::failbit);
        clearDenseData();
        return false;
    }
    // With M = 1000 and a budget of 200, k is 200 and s is 800: layout 4 then reads 2400 bytes of
    // positions and skips 9600. A budget of 0 or less reads all points.
    const int64_t k = pointBudget >= 1 ? std::min<int64_t>(pointBudget, m) : m;
    const int64_t s = int64_t(m) - k;

    bool ok = true;
    Eigen::MatrixXd placement;
    if (layout == 4) {
        // Positions, colours and parents are three consecutive arrays, so each read must be
        // followed by a skip over the tail of its own array before the next one starts.
        densePoints.resize(3, k);
        ok = ok && readBlock(in, densePoints.data(), 3 * k) && skip(in, 12 * s);
        denseColours.resize(3, k);
        ok = ok && readBlock(in, denseColours.data(), 3 * k) && skip(in, 3 * s);
        denseParents.resize(size_t(k));
        ok = ok && readBlock(in, denseParents.data(), k) && skip(in, 4 * s);
    } else if (layout == 3) {
        double scale = 0.0, origin[3] = {0.0, 0.0, 0.0};
        ok = readBlock(in, &scale, 1) && readBlock(in, origin, 3);
        Eigen::MatrixXf offsets(3, k);
        ok = ok && readBlock(in, offsets.data(), 3 * k) && skip(in, 12 * s);
        placement.resize(3, k);
        // The floats are scaled offsets from a double origin, which gives placement-frame
        // positions.
        for (int64_t i = 0; i < k; ++i)
            for (int r = 0; r < 3; ++r) placement(r, i) = double(offsets(r, i)) * scale + origin[r];
        denseColours.resize(3, k);
        ok = ok && readBlock(in, denseColours.data(), 3 * k) && skip(in, 3 * s);
        denseParents.resize(size_t(k));
        ok = ok && readBlock(in, denseParents.data(), k) && skip(in, 4 * s);
    } else if (layout == 2) {
        placement.resize(3, k);
        ok = readBlock(in, placement.data(), 3 * k) && skip(in, 24 * s);
        denseColours.resize(3, k);
        ok = ok && readBlock(in, denseColours.data(), 3 * k) && skip(in, 3 * s);
        denseParents.resize(size_t(k));
        ok = ok && readBlock(in, denseParents.data(), k) && skip(in, 4 * s);
    } else {
        placement.resize(3, k);
        denseColours.resize(3, k);
        denseParents.resize(size_t(k));
        // Here the three fields of a point lie together, so points are read one by one and a
        // single skip of 31 bytes per remaining point ends the block.
        for (int64_t i = 0; i < k && ok; ++i)
            ok = readBlock(in, placement.col(i).data(), 3) &&
                 readBlock(in, denseColours.col(i).data(), 3) &&
                 readBlock(in, &denseParents[size_t(i)], 1);
        ok = ok && skip(in, 31 * s);
    }
    if (ok && layout != 4) {
        // The transform leads from the cloud frame to the placement frame, so its inverse is
        // needed. The arithmetic stays in double until the result is stored.
        const Eigen::Matrix4d inverse = Eigen::Matrix4d(transform).partialPivLu().inverse();
        const Eigen::Matrix3d a = inverse.topLeftCorner<3, 3>();
        const Eigen::Vector3d b = inverse.topRightCorner<3, 1>();
        densePoints.resize(3, k);
        for (int64_t i = 0; i < k; ++i)
            densePoints.col(i) = (a * placement.col(i) + b).cast<float>();
    }
    // The arrays were resized before their reads, so after a failure they may be partly filled and
    // have to go.
    if (!ok) {
        TOLV_LOG(0, "StereoPointCloud::loadDenseData error: the block ends early");
        clearDenseData();
        return false;
    }
    // Consumers index the main points with the parents.
    const uint32_t n = uint32_t(points.cols());
    // With no main points n is 0 and any parent is refused, so only an empty block loads.
    for (uint32_t parent : denseParents)
        if (parent >= n) {
            TOLV_LOG(0,
                     "StereoPointCloud::loadDenseData error: a densification point names a "
                     "main point the cloud does not have");
            clearDenseData();
            return false;
        }
    return true;
}

int32_t StereoPointCloud::peekDenseData(std::istream& in) {
    if (!in.good()) return 0;
    const std::streampos here = in.tellg();
    int32_t m = 0;
    char bytes[4];
    in.read(bytes, 4);
    if (in.gcount() == 4) {
        std::copy(bytes, bytes + 4, reinterpret_cast<char*>(&m));
        if (!TolvCore::Endian::hostIsLittleEndian()) TolvCore::Endian::swapBytes(4, &m);
    }
    // A read that hits the end sets flags that would make the seek fail, so they are cleared
    // first. The count stays 0 in that case; a negative count is returned as stored.
    in.clear();
    in.seekg(here);
    return m;
}

void StereoPointCloud::clearDenseData() {
    // Swapping with an empty temporary hands the storage over to be freed. The resize afterwards
    // restores the three rows that the 3 x M arrays are expected to have.
    Eigen::MatrixXf().swap(densePoints);
    densePoints.resize(3, 0);
    ColourMatrix().swap(denseColours);
    denseColours.resize(3, 0);
    std::vector<uint32_t>().swap(denseParents);
}

}  // namespace TolvOmbrin
