/*
 * Finishes one raw descriptor in place and derives its cluster number from the result. The worker
 * fetches the keypoint's radius, runs the static step on its own slice of the descriptor image and
 * stores the returned number. It must run only once the descriptor's sums are complete, because it
 * overwrites them.
 */
#include "tolvdax/multimatch/tirrik/tirrikinplaceedgeclusterworkernew.h"

#include <cmath>

#include "tolvcore/utils/log.h"

namespace TolvDax {

TirrikInPlaceEdgeClusterWorkerNew::TirrikInPlaceEdgeClusterWorkerNew(
    const QuibImage<float>* keypointTable, QuibImage<float>* descriptorImage,
    QuibImage<int16_t>* clusterImage, int clusterMode, int keypoint, int orientation)
    : mKeypointTable(keypointTable),
      mDescriptorImage(descriptorImage),
      mClusterImage(clusterImage),
      mClusterMode(clusterMode),
      mKeypoint(keypoint),
      mOrientation(orientation) {
    deleteWhenDone = true;
}

int TirrikInPlaceEdgeClusterWorkerNew::normaliseAndCluster(float* D, int radius, int clusterMode) {
    // The radius spans 4.5 ring widths, so r = 9 gives w = 2.
    const float w = float(radius) / 4.5f;
    for (int R = 0; R < 4; ++R) {
        const float outer = float(R + 1) * w;
        const float inner = float(R) * w;
        // This is the area of a quarter ring, one sector wide. With w = 2, ring 1 lies between
        // radii 2 and 4 and has area 12 * pi / 4, about 9.42; dividing by it stops the larger
        // outer rings from outweighing the inner ones.
        const float area = (outer * outer - inner * inner) * (1.5707964f) * 0.5f;
        for (int beta = 0; beta < 8; ++beta)
            for (int S = 0; S < 4; ++S) D[16 * beta + 4 * R + S] /= area;
    }
    float Q = 0.0f;
    for (int i = 0; i < 128; ++i) Q += D[i] * D[i];
    // NaN fails the first test and infinity the second. A radius of 0 ends up in the other branch
    // too, since its ring areas are zero.
    if (Q > 0.0f && std::isfinite(Q)) {
        float norm = std::sqrt(Q);
        for (int i = 0; i < 128; ++i) {
            D[i] /= norm;
            if (D[i] > 0.2f) D[i] = 0.2f;
        }
        // Clipping shortens the vector, so its length is measured again; the second division can
        // lift elements above 0.2.
        Q = 0.0f;
        for (int i = 0; i < 128; ++i) Q += D[i] * D[i];
        norm = std::sqrt(Q);
        for (int i = 0; i < 128; ++i) D[i] /= norm;
    } else {
        TOLV_LOG(0, "Warning: Invalid descriptor!");
        for (int i = 0; i < 128; ++i) D[i] = 0.0f;
    }
    if (clusterMode <= 0) return 0;
    int dominant = 0;
    float best = 0.0f;
    for (int beta = 0; beta < 8; ++beta) {
        float sum = 0.0f;
        for (int e = 0; e < 16; ++e) sum += D[16 * beta + e];
        // Bin 0 seeds the search, and a tie keeps the lower bin.
        if (beta == 0 || sum > best) {
            best = sum;
            dominant = beta;
        }
    }
    if (clusterMode == 1) return dominant;
    int cluster = 0;
    float maximum = 0.0f;
    for (int R = 0; R < 4; ++R)
        for (int S = 0; S < 4; ++S) {
            const float value = D[16 * dominant + 4 * R + S];
            if (value > maximum) {
                maximum = value;
                // Bin 3, sector 2, ring 1 give 3 + 16 + 32 = 51. A zeroed descriptor never gets
                // here and keeps cluster 0.
                cluster = dominant + 8 * S + 32 * R;
            }
        }
    return cluster;
}

void TirrikInPlaceEdgeClusterWorkerNew::run() {
    const int r = int(*mKeypointTable->at(3, uint32_t(mKeypoint), 0, 0));
    float* D = mDescriptorImage->at(0, uint32_t(mKeypoint), uint32_t(mOrientation), 0);
    const int cluster = normaliseAndCluster(D, r, mClusterMode);
    *mClusterImage->at(0, uint32_t(mKeypoint), uint32_t(mOrientation), 0) = int16_t(cluster);
}

}  // namespace TolvDax
