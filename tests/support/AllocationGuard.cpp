/*
 * Puts counting wrappers in front of glibc's allocation functions and write(), each forwarding to
 * the C library after the count. Counters and arming depth are per thread, so other threads' calls
 * don't show up in a guard's figures. A guard notes the counters when built and reports the growth
 * since; nothing is ever reset. Under the address or thread sanitizer no wrapper is built and
 * guards report zero.
 */
#include "support/AllocationGuard.h"

#include <cstdlib>

#include <dlfcn.h>
#include <sys/types.h>

#if ! defined(__SANITIZE_ADDRESS__) && ! defined(__SANITIZE_THREAD__)

// glibc's own entry points, which the interposed functions below forward to (reserved names, on
// purpose: they are the C library's).
extern "C" {
void* __libc_malloc(size_t);               // NOLINT(bugprone-reserved-identifier)
void* __libc_calloc(size_t, size_t);       // NOLINT(bugprone-reserved-identifier)
void* __libc_realloc(void*, size_t);       // NOLINT(bugprone-reserved-identifier)
void* __libc_memalign(size_t, size_t);     // NOLINT(bugprone-reserved-identifier)
ssize_t __write(int, const void*, size_t); // NOLINT(bugprone-reserved-identifier)
}

namespace
{
thread_local std::size_t threadAllocations = 0;
thread_local std::size_t threadWrites = 0;
// A depth, not a flag: when an inner guard ends it drops from 2 to 1 and the outer one goes on
// counting.
thread_local int armedDepth = 0;

// Runs before the request is forwarded, so a failed allocation counts too.
inline void count() noexcept
{
    if (armedDepth > 0)
        ++threadAllocations;
}
} // namespace

extern "C" {
void* malloc(size_t size)
{
    count();
    return __libc_malloc(size);
}

void* calloc(size_t n, size_t size)
{
    count();
    return __libc_calloc(n, size);
}

void* realloc(void* p, size_t size)
{
    count();
    return __libc_realloc(p, size);
}

void* aligned_alloc(size_t alignment, size_t size)
{
    count();
    return __libc_memalign(alignment, size);
}

void* memalign(size_t alignment, size_t size)
{
    count();
    return __libc_memalign(alignment, size);
}

int posix_memalign(void** out, size_t alignment, size_t size)
{
    count();
    void* p = __libc_memalign(alignment, size);
    if (p == nullptr)
        return 12; // ENOMEM
    *out = p;
    return 0;
}

ssize_t write(int fd, const void* data, size_t size)
{
    if (armedDepth > 0)
        ++threadWrites;
    return __write(fd, data, size);
}
}

namespace tktest
{
bool countsWholeProcess() noexcept
{
    // Finds these functions only if the executable exports them dynamically; otherwise the lookup
    // gives another definition and the answer is false.
    return dlsym(RTLD_DEFAULT, "malloc") == reinterpret_cast<void*>(&malloc)
        && dlsym(RTLD_DEFAULT, "write") == reinterpret_cast<void*>(&write);
}
} // namespace tktest

#else
namespace
{
thread_local std::size_t threadAllocations = 0; // never counted under a sanitizer
thread_local std::size_t threadWrites = 0;
thread_local int armedDepth = 0;
} // namespace

namespace tktest
{
bool countsWholeProcess() noexcept { return false; }
} // namespace tktest
#endif

namespace tktest
{
AllocationGuard::AllocationGuard() noexcept
    : startCount(threadAllocations),
      startWrites(threadWrites)
{
    ++armedDepth;
}
AllocationGuard::~AllocationGuard() noexcept { --armedDepth; }
// Read it on the thread that built the guard. Started at 10 with the counter now at 13, it gives
// 3.
std::size_t AllocationGuard::allocations() const noexcept { return threadAllocations - startCount; }
std::size_t AllocationGuard::writes() const noexcept { return threadWrites - startWrites; }
} // namespace tktest
