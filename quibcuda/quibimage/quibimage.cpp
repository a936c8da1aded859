#include "quibcuda/quibimage/quibimage.h"

#include "tolvcore/utils/log.h"

quib_image_size_exception::quib_image_size_exception(uint64_t rows, uint64_t rowBytes,
                                                     uint64_t totalBytes)
    : std::runtime_error(makeText(rows, rowBytes, totalBytes)) {}

std::string quib_image_size_exception::makeText(uint64_t rows, uint64_t rowBytes,
                                                uint64_t totalBytes) {
    return "quib image - size exceeds the allowable limit - " + std::to_string(rowBytes) + " x " +
           std::to_string(rows) + " [" + std::to_string(totalBytes) + "]";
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
