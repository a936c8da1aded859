#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// A UV sphere centred at the origin: vertex v(i, j) = i * segments + j for ring i (0 is the
// pole at -z, rings - 1 the pole at +z) and segment j; positions and normals 3 floats each,
// texture coordinates 2 floats, triangles as index triples.
struct UvSphereMesh {
    std::vector<float> positions;
    std::vector<float> normals;
    std::vector<float> textureCoordinates;
    std::vector<uint64_t> triangles;

    size_t vertexCount() const { return positions.size() / 3; }
    size_t triangleCount() const { return triangles.size() / 3; }
};

// rings and segments of at least 3 and 2; fewer give an empty mesh.
UvSphereMesh makeUvSphere(float radius, unsigned rings, unsigned segments);
