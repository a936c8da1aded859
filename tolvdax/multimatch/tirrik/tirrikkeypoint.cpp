/*
 * Refines a scale-space extremum to sub-pixel and sub-level accuracy and manages the keypoint's
 * descriptor buffers. refine() takes finite differences with fitAt, turns them into an offset with
 * solve, and repeats this once at the moved position before testing the result. Its fields change
 * only when every test has passed. Later, setOrientations must run before allocateDescriptors,
 * which sizes its work by the orientation count, and destroy ends the record's life.
 */
#include "tolvdax/multimatch/tirrik/tirrikkeypoint.h"

#include <algorithm>
#include <cmath>

namespace {

// The derivatives of the response around one position: gradient and Hessian over
// (x, y, level).
struct LocalFit {
    double g[3];
    float dxx, dyy, dss, dxy, dxs, dys;
};

// The central finite differences of the response; v(p, dx, dy) reads plane p at an offset.
template <typename Sample>
LocalFit fitAt(const Sample& v, int C, int Pv, int Nx) {
    LocalFit f;
    const float c = v(C, 0, 0);
    f.g[0] = double((v(C, 1, 0) - v(C, -1, 0)) / 2.0f);
    f.g[1] = double((v(C, 0, 1) - v(C, 0, -1)) / 2.0f);
    f.g[2] = double((v(Nx, 0, 0) - v(Pv, 0, 0)) / 2.0f);
    f.dxx = v(C, 1, 0) + v(C, -1, 0) - 2.0f * c;
    f.dyy = v(C, 0, 1) + v(C, 0, -1) - 2.0f * c;
    f.dss = v(Nx, 0, 0) + v(Pv, 0, 0) - 2.0f * c;
    f.dxy = (v(C, 1, 1) + v(C, -1, -1) - v(C, -1, 1) - v(C, 1, -1)) / 4.0f;
    f.dxs = (v(Nx, 1, 0) + v(Pv, -1, 0) - v(Nx, -1, 0) - v(Pv, 1, 0)) / 4.0f;
    f.dys = (v(Nx, 0, 1) + v(Pv, 0, -1) - v(Nx, 0, -1) - v(Pv, 0, 1)) / 4.0f;
    return f;
}

// Solves H d = -g by Gaussian elimination with partial pivoting; a pivot below 1e-10 in
// magnitude makes the system singular and d zero.
void solve(const LocalFit& f, double d[3]) {
    // The augmented matrix [H | -g], in double although the differences were taken in float.
    double a[3][4] = {{f.dxx, f.dxy, f.dxs, -f.g[0]},
                      {f.dxy, f.dyy, f.dys, -f.g[1]},
                      {f.dxs, f.dys, f.dss, -f.g[2]}};
    for (int col = 0; col < 3; ++col) {
        int pivot = col;
        for (int row = col + 1; row < 3; ++row)
            if (std::fabs(a[row][col]) > std::fabs(a[pivot][col])) pivot = row;
        // A zero offset leaves the position where it was, so a singular fit does not by itself
        // reject the keypoint.
        if (std::fabs(a[pivot][col]) < 1e-10) {
            d[0] = d[1] = d[2] = 0.0;
            return;
        }
        if (pivot != col)
            for (int k = 0; k < 4; ++k) std::swap(a[col][k], a[pivot][k]);
        for (int row = col + 1; row < 3; ++row) {
            const double factor = a[row][col] / a[col][col];
            for (int k = col; k < 4; ++k) a[row][k] -= factor * a[col][k];
        }
    }
    for (int row = 2; row >= 0; --row) {
        double sum = a[row][3];
        for (int k = row + 1; k < 3; ++k) sum -= a[row][k] * d[k];
        d[row] = sum / a[row][row];
    }
}

}  // namespace

bool TirrikKeypoint::refine(const QuibImage<float>& ring, int levelIndexIn, int centre,
                            float detectionThreshold, float edgeThreshold, float levelExponent) {
    const float s = std::ldexp(1.0f, octave);
    const int x0 = int(x / s);
    const int y0 = int(y / s);
    // The ring is circular: centre 1 has planes 0 and 2 as its neighbours, centre 2 has planes 1
    // and 0.
    const int C = centre % 3;
    const int Pv = (centre + 2) % 3;
    const int Nx = (centre + 1) % 3;
    const int w = int(ring.width());
    const int h = int(ring.height());
    if (x0 < 1 || y0 < 1 || x0 > w - 2 || y0 > h - 2) return false;
    float X = float(x0);
    float Y = float(y0);
    float J = 0.0f;
    LocalFit fit{};
    // The first pass reads whole pixels, the second interpolates around the moved position. X and
    // Y accumulate, but J is replaced, since both fits are taken about plane C. The second fit
    // also supplies the derivatives for the edge test.
    for (int pass = 0; pass < 2; ++pass) {
        if (pass == 0) {
            fit = fitAt(
                [&](int p, int dx, int dy) {
                    return *ring.at(uint32_t(x0 + dx), uint32_t(y0 + dy), uint32_t(p), 0);
                },
                C, Pv, Nx);
        } else {
            const float px = X;
            const float py = Y;
            fit = fitAt(
                [&](int p, int dx, int dy) {
                    return ring.sampleBilinear(px + float(dx), py + float(dy), uint32_t(p), 0);
                },
                C, Pv, Nx);
        }
        double d[3];
        solve(fit, d);
        X += float(d[0]);
        Y += float(d[1]);
        if (X < 1.0f || Y < 1.0f || X > float(w - 2) || Y > float(h - 2)) return false;
        J = float(d[2]);
        if (std::fabs(J) > 1.0f) return false;
    }

    const float centreValue = ring.sampleBilinear(X, Y, uint32_t(C), 0);
    float value;
    // Linear blend towards the neighbouring level: J = 0.25 takes 0.25 of the next plane and 0.75
    // of the centre, J = -0.25 does the same with the previous plane.
    if (J > 0.0f)
        value = J * ring.sampleBilinear(X, Y, uint32_t(Nx), 0) + (1.0f - J) * centreValue;
    else
        value = (-J) * ring.sampleBilinear(X, Y, uint32_t(Pv), 0) + (1.0f + J) * centreValue;
    if (!(std::fabs(value) > detectionThreshold)) return false;

    // A saddle or a flat direction (determinant zero or below) is no blob.
    const float trace = fit.dxx + fit.dyy;
    const float determinant = fit.dxx * fit.dyy - fit.dxy * fit.dxy;
    if (!(determinant > 0.0f)) return false;
    const float ratio = trace * trace / determinant;
    // Limits how elongated the blob may be. A threshold of 10 gives a bound of 12.1; dxx = 4, dyy
    // = 1, dxy = 0 gives 25 / 4 = 6.25 and passes, while dxx = 20 gives 441 / 20 = 22.05 and
    // fails.
    const float bound = (edgeThreshold + 1.0f) * (edgeThreshold + 1.0f) / edgeThreshold;
    if (!(ratio >= 0.0f && bound > ratio)) return false;

    if (!(std::fabs(float(x0) - X) < 1.5f && std::fabs(float(y0) - Y) < 1.5f)) return false;

    // Back from octave pixels to input pixels: in octave 2, s is 4 and column 25.5 becomes 102.
    x = s * X;
    y = s * Y;
    response = std::fabs(value);
    // With octave 0, level index 0, J = 0 and exponent 0.5 this is 1.6 * 1.414 * 1.414 = 3.2.
    scale = s * 1.6f * std::pow(2.0f, levelExponent) *
            std::pow(2.0f, (float(levelIndexIn) + J + 1.0f) * levelExponent);
    level = float(levelIndexIn) + J;
    return true;
}

// Nulling the freed slots keeps a later allocateDescriptors or destroy from deleting them twice.
// The count is clamped to 0..4, and angles must hold that many values.
void TirrikKeypoint::setOrientations(int count, const float* angles) {
    for (float*& d : descriptors) {
        delete[] d;
        d = nullptr;
    }
    orientationCount = std::max(0, std::min(count, 4));
    for (int i = 0; i < orientationCount; ++i) orientations[i] = angles[i];
}

// Replaces whatever buffers exist with zeroed ones; slots from orientationCount on become null.
void TirrikKeypoint::allocateDescriptors() {
    descriptorLength = 128;
    for (int i = 0; i < 4; ++i) {
        delete[] descriptors[i];
        descriptors[i] = i < orientationCount ? new float[128]() : nullptr;
    }
}

// Accepts null. It deletes all four slots, which is harmless for those that are null.
void TirrikKeypoint::destroy(TirrikKeypoint* keypoint) {
    if (!keypoint) return;
    for (float* d : keypoint->descriptors) delete[] d;
    delete keypoint;
}
