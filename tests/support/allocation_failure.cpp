#include "tests/support/allocation_failure.h"

#include <atomic>
#include <cerrno>

namespace {

std::atomic<std::size_t> g_refused_size{0};

}  // namespace

void refuse_allocations_of(std::size_t size) { g_refused_size.store(size, std::memory_order_relaxed); }

extern "C" void* __real_malloc(std::size_t size);

// Every malloc of the program comes here instead of to the C library's (or the
// sanitizer's) allocator, which __real_malloc names.
extern "C" void* __wrap_malloc(std::size_t size) {
    const std::size_t refused = g_refused_size.load(std::memory_order_relaxed);
    if (refused != 0 && size == refused) {
        errno = ENOMEM;
        return nullptr;
    }
    return __real_malloc(size);
}
