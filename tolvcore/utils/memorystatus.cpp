#include "tolvcore/utils/memorystatus.h"

#include "platform/posix/memorystatus.h"

namespace TolvCore {

bool getMemoryStatus(std::uint64_t* available, std::uint64_t* total) {
    return TolvPlatform::readMemoryStatus(available, total);
}

}  // namespace TolvCore
