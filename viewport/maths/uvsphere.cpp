/*
 * Builds a sphere as a grid of rings running from pole to pole. Vertices are written ring by ring
 * and then joined by index, so the triangles rely on that push order.
 */
#include "viewport/maths/uvsphere.h"

#include <cmath>

UvSphereMesh makeUvSphere(float radius, unsigned rings, unsigned segments) {
    UvSphereMesh mesh;
    if (rings < 3 || segments < 2) return mesh;
    const uint64_t r = rings, s = segments;
    mesh.positions.reserve(r * s * 3);
    mesh.normals.reserve(r * s * 3);
    mesh.textureCoordinates.reserve(r * s * 2);
    for (uint64_t i = 0; i < r; ++i) {
        const double theta = M_PI * double(i) / double(r - 1);
        for (uint64_t j = 0; j < s; ++j) {
            // The last segment lies a full turn after the first: seam positions are doubled so
            // that one copy carries texture coordinate 0 and the other 1.
            const double phi = 2.0 * M_PI * double(j) / double(s - 1) - M_PI / 2.0;
            const double d[3] = {std::cos(phi) * std::sin(theta), std::sin(phi) * std::sin(theta),
                                 -std::cos(theta)};
            for (double c : d) {
                mesh.positions.push_back(float(radius * c));
                mesh.normals.push_back(float(c));
            }
            mesh.textureCoordinates.push_back(float(double(j) / double(s - 1)));
            mesh.textureCoordinates.push_back(float(1.0 - double(i) / double(r - 1)));
        }
    }
    auto v = [s](uint64_t i, uint64_t j) { return i * s + j; };
    auto add = [&mesh](uint64_t a, uint64_t b, uint64_t c) {
        mesh.triangles.insert(mesh.triangles.end(), {a, b, c});
    };
    // Each column has one triangle at either pole and two in each of the r - 3 bands between: 4
    // rings and 5 segments give 4 * (2 + 2) = 16.
    mesh.triangles.reserve((s - 1) * (2 + 2 * (r - 3)) * 3);
    for (uint64_t k = 0; k + 1 < s; ++k) {
        add(v(0, k), v(1, k + 1), v(1, k));
        for (uint64_t i = 1; i + 2 < r; ++i) {
            add(v(i, k), v(i, k + 1), v(i + 1, k + 1));
            add(v(i, k), v(i + 1, k + 1), v(i + 1, k));
        }
        add(v(r - 2, k), v(r - 2, k + 1), v(r - 1, k + 1));
    }
    return mesh;
}
