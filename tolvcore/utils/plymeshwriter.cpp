/*
 * Serialises the matrices of a mesh into one binary PLY file. The shapes are checked first and
 * decide which optional parts exist; the same flags then steer both the text header and the binary
 * records, so the two agree. Records are collected in a memory buffer and handed to a
 * SafeFileWriter in large pieces, vertices before faces, and commit comes last. A new property has
 * to be added to the header and to the record loop at the same position.
 */
#include "tolvcore/utils/plymeshwriter.h"

#include <cstring>
#include <vector>

#include "platform/posix/safefile.h"
#include "tolvcore/utils/log.h"

namespace TolvCore {

namespace {

static_assert(sizeof(float) == 4 && sizeof(double) == 8, "IEEE single and double expected");

// Appends the little-endian bytes of a value to the record buffer.
template <typename T>
inline void put(std::vector<unsigned char>& buffer, T value) {
    unsigned char bytes[sizeof(T)];
    // Copying the bytes avoids reading the value through a pointer of another type and needs no
    // alignment.
    std::memcpy(bytes, &value, sizeof(T));
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    for (size_t i = 0; i < sizeof(T) / 2; ++i) std::swap(bytes[i], bytes[sizeof(T) - 1 - i]);
#endif
    buffer.insert(buffer.end(), bytes, bytes + sizeof(T));
}

}  // namespace

bool PlyMeshWriter::write(const std::string& path) const {
    const bool validVertices = vertices.rows() == 3 && vertices.cols() > 0;
    TOLV_ASSERT(validVertices, "Vertices not set or bad format");
    if (!validVertices) return false;

    const Eigen::Index n = vertices.cols();
    // An optional matrix of another shape is left out without an error, so its properties appear
    // neither in the header nor in the records.
    const bool withColours = colours.rows() == 3 && colours.cols() == n;
    const bool withNormals = normals.rows() == 3 && normals.cols() == n;
    const bool withTexture = textureCoordinates.rows() == 2 && textureCoordinates.cols() == n;
    // The indices live in the first (and only) column; a matrix without a column holds none.
    // The triangles are the rows of column 0; a matrix without columns has none.
    const bool withFaces = faces.cols() >= 1 && faces.rows() >= 3 && faces.rows() % 3 == 0;
    // A column of 6 indices gives 2 triangles; one of 5 is not a multiple of 3, so the file gets
    // no face element.
    const Eigen::Index faceCount = withFaces ? faces.rows() / 3 : 0;
    const bool withComment = !textureFileName.empty();

    // A line break in the texture name would end the comment line and corrupt the header.
    if (withComment && textureFileName.find_first_of("\r\n") != std::string::npos) {
        TOLV_LOG(0, "Failed to write ply file: the texture file name holds a line break.");
        return false;
    }

    // The property order declared here is the byte order of each record below. With all options a
    // vertex takes 24 + 3 + 12 + 8 = 47 bytes.
    std::string header = "ply\nformat binary_little_endian 1.0\n";
    if (withComment) header += "comment TextureFile " + textureFileName + "\n";
    header += "element vertex " + std::to_string(static_cast<long long>(n)) + "\n";
    header += "property double x\nproperty double y\nproperty double z\n";
    if (withColours) header += "property uchar red\nproperty uchar green\nproperty uchar blue\n";
    if (withNormals) header += "property float nx\nproperty float ny\nproperty float nz\n";
    if (withTexture) header += "property float texture_u\nproperty float texture_v\n";
    if (withFaces) {
        header += "element face " + std::to_string(static_cast<long long>(faceCount)) + "\n";
        header += "property list uchar int vertex_indices\n";
    }
    header += "end_header\n";

    TolvPlatform::SafeFileWriter file;
    if (!file.open(path)) {
        TOLV_LOG(0, "Failed to write ply file: " << path << " (" << file.errorText() << ")");
        return false;
    }

    bool ok = file.write(header);

    // Records are gathered in chunks of about 1 MB and written with one call each.
    constexpr size_t chunkBytes = size_t(1) << 20;
    std::vector<unsigned char> buffer;
    // The buffer is below chunkBytes whenever a record is started, and a record has at most 47
    // bytes, so the extra 64 prevent a reallocation.
    buffer.reserve(chunkBytes + 64);
    // Once a write has failed, ok stays false, later calls write nothing, and both record loops
    // stop.
    auto flushBuffer = [&]() {
        if (ok && !buffer.empty()) ok = file.write(buffer.data(), buffer.size());
        buffer.clear();
    };

    for (Eigen::Index i = 0; i < n && ok; ++i) {
        put(buffer, vertices(0, i));
        put(buffer, vertices(1, i));
        put(buffer, vertices(2, i));
        if (withColours) {
            put(buffer, colours(0, i));
            put(buffer, colours(1, i));
            put(buffer, colours(2, i));
        }
        if (withNormals) {
            put(buffer, normals(0, i));
            put(buffer, normals(1, i));
            put(buffer, normals(2, i));
        }
        if (withTexture) {
            put(buffer, textureCoordinates(0, i));
            put(buffer, textureCoordinates(1, i));
        }
        if (buffer.size() >= chunkBytes) flushBuffer();
    }
    for (Eigen::Index f = 0; f < faceCount && ok; ++f) {
        // The list length, stored as the uchar the header declares; with three 4-byte indices a
        // face takes 13 bytes. Faces go into the same buffer, behind any vertices still waiting
        // there.
        put(buffer, std::uint8_t(3));
        put(buffer, faces(3 * f, 0));
        put(buffer, faces(3 * f + 1, 0));
        put(buffer, faces(3 * f + 2, 0));
        if (buffer.size() >= chunkBytes) flushBuffer();
    }
    // Writes the last, partly filled chunk; a small mesh is written entirely here.
    flushBuffer();

    if (!file.commit()) {
        TOLV_LOG(0, "Failed to write ply file: " << path << " (" << file.errorText() << ")");
        return false;
    }
    return true;
}

}  // namespace TolvCore
