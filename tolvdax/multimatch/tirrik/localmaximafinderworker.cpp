/*
 * Tests the pixels of one interior row against their neighbours in the ring and sets a 1 in the
 * shared mask for those that win. The cheap tests run first: the mask lookup, then the threshold,
 * and only then the neighbourhood scan, which stops at the first neighbour that ties or beats the
 * pixel. Different rows write different parts of the mask, so no lock is taken.
 */
#include "tolvdax/multimatch/tirrik/localmaximafinderworker.h"

LocalMaximaFinderWorker::LocalMaximaFinderWorker(const QuibImage<float>& ring,
                                                 const QuibImage<char>& maskImage, float maskScaleX,
                                                 float maskScaleY, float detectionThreshold,
                                                 int32_t centre,
                                                 const QuibImage<char>& extremumMask, int32_t row)
    : mRing(ring),
      mMaskImage(maskImage),
      mMaskScaleX(maskScaleX),
      mMaskScaleY(maskScaleY),
      mDetectionThreshold(detectionThreshold),
      mCentre(centre),
      mExtremumMask(extremumMask),
      mRow(row) {
    deleteWhenDone = true;
}

void LocalMaximaFinderWorker::run() {
    const int w = int(mRing.width());
    const int h = int(mRing.height());
    const int y = mRow;
    if (y < 1 || y > h - 2) return;
    // The planes are used cyclically: centre 1 gives the order 0, 1, 2 and centre 0 gives 2, 0, 1.
    // Adding 2 instead of subtracting 1 keeps the index from going negative.
    const float* planes[3] = {mRing.at(0, 0, uint32_t((mCentre + 2) % 3), 0),
                              mRing.at(0, 0, uint32_t(mCentre % 3), 0),
                              mRing.at(0, 0, uint32_t((mCentre + 1) % 3), 0)};
    const float t = mDetectionThreshold;
    const bool masked = !mMaskImage.isEmpty();
    char* out = mExtremumMask.at(0, uint32_t(y), 0, 0);
    for (int x = 1; x <= w - 2; ++x) {
        if (masked) {
            // Adding 0.5 before truncation rounds to the nearest mask pixel: x = 3 at scale 0.5
            // gives 2. A position that lands past the mask's edge counts as masked out.
            const int mx = int(float(x) * mMaskScaleX + 0.5f);
            const int my = int(float(y) * mMaskScaleY + 0.5f);
            if (mx >= int(mMaskImage.width()) || my >= int(mMaskImage.height()) ||
                *mMaskImage.at(uint32_t(mx), uint32_t(my), 0, 0) == 0)
                continue;
        }
        const float m = planes[1][y * w + x];
        bool extremum = false;
        // With t = 10 a response of 9 is scanned as a maximum, -9 as a minimum, and 5 is skipped.
        if (m >= 0.8f * t) {
            extremum = true;
            for (int p = 0; p < 3 && extremum; ++p)
                for (int dy = -1; dy <= 1 && extremum; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        if (p == 1 && dx == 0 && dy == 0) continue;
                        // The negated comparison makes an equal or NaN neighbour reject the pixel,
                        // so a flat plateau yields no extremum.
                        if (!(m > planes[p][(y + dy) * w + x + dx])) {
                            extremum = false;
                            break;
                        }
                    }
        } else if (m <= -0.8f * t) {
            extremum = true;
            for (int p = 0; p < 3 && extremum; ++p)
                for (int dy = -1; dy <= 1 && extremum; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        if (p == 1 && dx == 0 && dy == 0) continue;
                        if (!(m < planes[p][(y + dy) * w + x + dx])) {
                            extremum = false;
                            break;
                        }
                    }
        }
        if (extremum) out[x] = 1;
    }
}
