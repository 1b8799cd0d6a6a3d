#pragma once

// Counts heap allocations made by the current thread while a guard is armed. The test binary
// interposes the C allocator (malloc and its relatives), which every C++ operator new and the
// framework's own heap blocks go through, so no allocation path is missed.

#include <cstddef>

namespace tktest
{

class AllocationGuard
{
public:
    AllocationGuard() noexcept;
    ~AllocationGuard() noexcept;

    AllocationGuard(const AllocationGuard&) = delete;
    AllocationGuard& operator=(const AllocationGuard&) = delete;

    /** Allocations by this thread since the guard was armed. */
    std::size_t allocations() const noexcept;

private:
    std::size_t startCount;
};

} // namespace tktest
