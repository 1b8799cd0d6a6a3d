#pragma once

// Counts heap allocations and write() calls made by the current thread while a guard is armed. The
// test binary interposes the C allocator (malloc and its relatives), which every C++ operator new
// and the framework's own heap blocks go through, so no allocation path is missed; and write(),
// which is where a message posted to the framework's message queue ends (a byte written to wake
// the message thread). A plug-in bundle loaded into the test program counts too: its calls to
// malloc and write (and those of the C++ library's operator new) bind to the first definition in
// the process, which is the test program's.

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

/** True when the counting functions are the ones the process uses: what a library loaded at run
    time (a plug-in bundle) calls is counted too. */
bool countsWholeProcess() noexcept;

class AllocationGuard
{
public:
    AllocationGuard() noexcept;
    ~AllocationGuard() noexcept;

    AllocationGuard(const AllocationGuard&) = delete;
    AllocationGuard& operator=(const AllocationGuard&) = delete;

    /** Allocations by this thread since the guard was armed. */
    std::size_t allocations() const noexcept;
    /** write() calls by this thread since the guard was armed. */
    std::size_t writes() const noexcept;

private:
    std::size_t startCount;
    std::size_t startWrites;
};

} // namespace tktest
