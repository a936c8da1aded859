#pragma once

#include <Eigen/Core>
#include <cstdint>
#include <string>

namespace TolvCore {

// Writes a point set or a triangle mesh as a binary little-endian PLY file: double
// vertex positions, optionally per-vertex colours, normals and texture coordinates,
// triangles and a texture-file comment. An optional member is written only when its
// shape fits the vertices (3 × N, 3 × N, 2 × N; faces a single column of 3F indices).
// The writer owns copies of everything it writes; write() does not change them.
class PlyMeshWriter {
public:
    using ColourMatrix = Eigen::Matrix<std::uint8_t, Eigen::Dynamic, Eigen::Dynamic>;
    using FaceMatrix = Eigen::Matrix<std::int32_t, Eigen::Dynamic, Eigen::Dynamic>;

    PlyMeshWriter() = default;

    void setVertices(const Eigen::MatrixXd& v) { vertices = v; }
    void setColours(const ColourMatrix& c) { colours = c; }

    // Writes the file at `path` (UTF-8). The data goes to a temporary file next to the
    // target, which replaces the target only once every byte was written and the file
    // was closed without error; on any failure the target is left untouched and false
    // is returned.
    bool write(const std::string& path) const;

    Eigen::MatrixXd vertices;            // 3 × N positions; required
    FaceMatrix faces;                    // one column, entries 3f..3f+2 are triangle f
    Eigen::MatrixXf normals;             // 3 × N
    ColourMatrix colours;                // 3 × N red, green, blue
    Eigen::MatrixXf textureCoordinates;  // 2 × N texture_u, texture_v
    std::string textureFileName;         // "comment TextureFile ..." when not empty
};

}  // namespace TolvCore
