// Allocation failures on demand, for tests of what runs out of memory. A program
// linked with the object library `corvane_allocation_failure` has every malloc of
// its own code, the runtime and the driver pass through `__wrap_malloc` (the
// linker's --wrap), which gives null for requests of the refused size.
#pragma once

#include <cstddef>

// From now on a malloc of exactly `size` bytes fails; 0 lets every request through.
void refuse_allocations_of(std::size_t size);

// Refuses one size for the life of the object.
class RefusedAllocations {
public:
    explicit RefusedAllocations(std::size_t size) { refuse_allocations_of(size); }
    ~RefusedAllocations() { refuse_allocations_of(0); }
    RefusedAllocations(const RefusedAllocations&) = delete;
    RefusedAllocations& operator=(const RefusedAllocations&) = delete;
};
