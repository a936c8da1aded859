/*
 * Sizes strings as serialized: five characters take 4 + 5 + 3 = 12 bytes.
 */
#include "tolvcore/objectsystems/stream.h"

namespace TolvCore {

Stream::~Stream() = default;

uint64_t Stream::stringByteSize(const std::string& text) {
    return 4 + text.size() + paddingOf(text.size());
}

}  // namespace TolvCore
