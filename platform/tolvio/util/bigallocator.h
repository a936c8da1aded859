#pragma once
// Allocator for the large per-point arrays. It leaves new elements uninitialised (readers
// write every element anyway, so a zero fill would only touch the memory twice) and asks for
// transparent huge pages on large blocks: first-touch page faults dominate filling fresh
// arrays of hundreds of megabytes otherwise.

#include <cstddef>
#include <cstdlib>
#include <new>
#include <utility>
#include <vector>

#include <sys/mman.h>

namespace TolvIO {

template <typename T>
class BigAllocator {
public:
    using value_type = T;
    BigAllocator() = default;
    template <typename U>
    BigAllocator(const BigAllocator<U>&) {}

    T* allocate(size_t n) {
        if (n > size_t(-1) / sizeof(T)) throw std::bad_alloc();
        size_t bytes = n * sizeof(T);
        if (bytes < kHuge) {
            void* p = std::malloc(bytes ? bytes : 1);
            if (!p) throw std::bad_alloc();
            return static_cast<T*>(p);
        }
        size_t rounded = (bytes + kHuge - 1) / kHuge * kHuge;
        void* p = std::aligned_alloc(kHuge, rounded);
        if (!p) throw std::bad_alloc();
        ::madvise(p, rounded, MADV_HUGEPAGE);
        return static_cast<T*>(p);
    }
    void deallocate(T* p, size_t) { std::free(p); }

    template <typename U, typename... Args>
    void construct(U* p, Args&&... args) {
        if constexpr (sizeof...(Args) == 0)
            ::new (static_cast<void*>(p)) U;
        else
            ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }

    template <typename U>
    bool operator==(const BigAllocator<U>&) const {
        return true;
    }
    template <typename U>
    bool operator!=(const BigAllocator<U>&) const {
        return false;
    }

private:
    static constexpr size_t kHuge = size_t(2) << 20;
};

template <typename T>
using BigVector = std::vector<T, BigAllocator<T>>;

}  // namespace TolvIO
