/*
 * Applies (value + offset) * scale to an image in place, one job per row and plane. The plane
 * views share the image's buffer, so the jobs write straight into the caller's pixels, and every
 * copy sharing that buffer sees the change.
 */
#include "quibcuda/resize/quibimagescaler.h"

#include <vector>

#include "quibcuda/quibimage/quibimagejobs.h"
#include "tolvcore/threads/workerthread.h"

// One row of one plane, in place.
template <typename T>
class QuibImageScalerWorker : public TolvCore::WorkerThread {
public:
    QuibImageScalerWorker(const QuibImage<T>& plane, uint32_t row, T offset, T scale)
        : mPlane(plane), mRow(row), mOffset(offset), mScale(scale) {}

    void run() override {
        T* p = mPlane.at(0, mRow, 0, 0);
        const uint64_t n = mPlane.rowElements();
        const T undefined = mPlane.mUndefined;
        // The test is made per channel element, not per pixel. With offset 10 and scale 2, a 5
        // becomes 30, while an undefined element stays as it is.
        for (uint64_t i = 0; i < n; ++i)
            if (p[i] != undefined) p[i] = (p[i] + mOffset) * mScale;
    }

private:
    QuibImage<T> mPlane;  // one plane; this job writes row mRow
    uint32_t mRow;
    T mOffset;
    T mScale;
};

void shiftScaleImageValues(QuibImage<float>& image, float offset, float scale) {
    if (image.isEmpty()) return;
    QuibImageJobs::runRows(
        image.mDepth, image.mHeight, image.elementCount(), [&](uint32_t z, uint32_t y) {
            return new QuibImageScalerWorker<float>(image.planes(z, 1), y, offset, scale);
        });
}

void scaleImageValues(QuibImage<float>& image, float factor) {
    shiftScaleImageValues(image, 0.0f, factor);
}
