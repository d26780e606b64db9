// Replaces the global operator new and delete to count allocations.
#include "alloc_counter.h"

#include <cstdlib>
#include <new>

namespace {

// Constant-initialized, so it is ready before any static constructor allocates. Relaxed order is
// enough, since only the total is read.
std::atomic<std::uint64_t> g_count{0};

}  // namespace

std::uint64_t alloc_counter::Count() noexcept {
    return g_count.load(std::memory_order_relaxed);
}

void* operator new(std::size_t size) {
    g_count.fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null, which would pass for a failure here, so a zero size asks for one
    // byte.
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    return operator new(size);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t /*size*/) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t /*size*/) noexcept {
    std::free(p);
}
