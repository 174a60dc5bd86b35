#pragma once
// Pages of their own for the sessions. A session is about 10 KB and lives as long as its
// connection, while the socket library keeps a small record per socket for the life of the
// process; taken from the heap, the two interleave, and after a burst of connections closes
// every page that still holds such a record stays resident. Sessions on pages of their own go
// back to the system the moment they end.
#include <sys/mman.h>

#include <atomic>
#include <cstddef>
#include <new>

namespace vorn::server {

// Bytes of the pages that hold live sessions; counted with the heap in memory figures.
std::atomic<std::size_t>& sessionPagesInUse();

template <typename T>
struct SessionPageAllocator {
    using value_type = T;
    SessionPageAllocator() = default;
    template <typename U>
    SessionPageAllocator(const SessionPageAllocator<U>&) {}

    T* allocate(std::size_t n) {
        std::size_t bytes = n * sizeof(T);
        void* pages = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (pages == MAP_FAILED) throw std::bad_alloc();
        sessionPagesInUse().fetch_add(roundedToPages(bytes), std::memory_order_relaxed);
        return static_cast<T*>(pages);
    }
    void deallocate(T* pointer, std::size_t n) {
        std::size_t bytes = n * sizeof(T);
        ::munmap(pointer, bytes);
        sessionPagesInUse().fetch_sub(roundedToPages(bytes), std::memory_order_relaxed);
    }
    template <typename U>
    bool operator==(const SessionPageAllocator<U>&) const {
        return true;
    }

private:
    static std::size_t roundedToPages(std::size_t bytes) { return (bytes + 4095) / 4096 * 4096; }
};

}  // namespace vorn::server
