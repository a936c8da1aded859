/*
 * Supplies the compiled side of the CPU image: the text of its size exception, the huge-page hint
 * that allocateHost gives for each new array, the report atChecked makes before throwing, and the
 * instantiations for five element types.
 */
#include "quibcuda/quibimage/quibimage.h"

#include "tolvcore/utils/log.h"

#if defined(__linux__)
#include <sys/mman.h>
#endif

quib_image_size_exception::quib_image_size_exception(uint64_t rows, uint64_t rowBytes,
                                                     uint64_t totalBytes)
    : std::runtime_error(makeText(rows, rowBytes, totalBytes)) {}

std::string quib_image_size_exception::makeText(uint64_t rows, uint64_t rowBytes,
                                                uint64_t totalBytes) {
    return "quib image - size exceeds the allowable limit - " + std::to_string(rowBytes) + " x " +
           std::to_string(rows) + " [" + std::to_string(totalBytes) + "]";
}

void adviseLargeAllocation(void* data, size_t bytes) {
#if defined(MADV_HUGEPAGE)
    constexpr uintptr_t kHugePage = uintptr_t(2) << 20;
    if (bytes < 4 * kHugePage) return;
    // Rounds the start up and the end down to 2 MiB boundaries, so the advice covers only whole
    // huge pages inside the array: data at 0x201000 gives begin 0x400000. A refused hint is
    // ignored, as the memory stays usable.
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + kHugePage - 1) & ~(kHugePage - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + bytes) & ~(kHugePage - 1);
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
    (void)data;
    (void)bytes;
#endif
}

void reportQuibImageAccessFailure(const char* file, int line) {
    TolvCore::reportAssert(false, file, line, "%s",
                           "x < mWidth && y < mHeight && z < mDepth && channel < mChannels");
}

template class QuibImage<float>;
template class QuibImage<double>;
template class QuibImage<int32_t>;
template class QuibImage<uint16_t>;
template class QuibImage<uint8_t>;
