#include "tolvcore/memory/smartpointer.h"

#include "tolvcore/utils/log.h"

#include <cstdint>
#include <map>

namespace TolvCore {

namespace {

// Both live for the whole process: smart pointers held by static objects may still be
// released while the process exits.
std::map<std::uintptr_t, std::int32_t>& counts() {
    static auto* map = new std::map<std::uintptr_t, std::int32_t>;
    return *map;
}

std::uintptr_t key(const void* p) {
    return reinterpret_cast<std::uintptr_t>(p);
}

}  // namespace

namespace SmartPointerRegistry {

Mutex& lock() {
    static Mutex* mutex = new Mutex;
    return *mutex;
}

void acquire(const void* p) {
    ++counts()[key(p)];
}

bool addReference(const void* p) {
    auto it = counts().find(key(p));
    if (it == counts().end()) return false;
    ++it->second;
    return true;
}

Release release(const void* p) {
    auto it = counts().find(key(p));
    if (it == counts().end()) return Release::NotRegistered;
    if (--it->second > 0) return Release::StillShared;
    counts().erase(it);
    return Release::Last;
}

int count(const void* p) {
    MutexLocker locker(lock());
    auto it = counts().find(key(p));
    return it == counts().end() ? 0 : it->second;
}

}  // namespace SmartPointerRegistry

void reportSmartPointerFault(const char* file, int line, const char* message) {
    reportAssert(false, file, line, "%s", message);
}

}  // namespace TolvCore
