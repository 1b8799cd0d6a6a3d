#pragma once

// Counts heap allocations made by the current thread while a guard is armed. The test binary
// interposes the C allocator (malloc and its relatives), which every C++ operator new and the
// framework's own heap blocks go through, so no allocation path is missed.

#include <cstddef>

namespace tktest
{

/** Sanitizer builds bring their own allocator, so the counting interposition is left out there:
    tests that count allocations skip themselves when this is false. */
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool allocationsCounted = false;
#else
inline constexpr bool allocationsCounted = true;
#endif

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
