#include "tolvcore/threads/mutex.h"

#include "tolvcore/utils/log.h"

#include <new>
#include <system_error>

namespace TolvCore {

Mutex::Mutex() : mSection(nullptr) {
    try {
        mSection = new std::recursive_mutex;
    } catch (const std::system_error&) {
        // Without a lock the object stays usable: lock and unlock then do nothing.
        reportAssert(false, __FILE__, __LINE__, "Failed to initialize critical section.\n");
    }
}

Mutex::~Mutex() {
    delete mSection;
}

void Mutex::lock() {
    if (mSection) mSection->lock();
}

void Mutex::unlock() {
    if (mSection) mSection->unlock();
}

}  // namespace TolvCore
