/*
 * Maps whole pages, takes all access away from the last one and places the floats directly before
 * it. Mapping comes before protection, and the destructor releases the region by the base and
 * length the constructor stored. If either step fails the process aborts, so no test runs without
 * its guard.
 */
#include "guarded.h"

#include <cstdio>
#include <cstdlib>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace {

size_t PageSize()
{
#ifdef _WIN32
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwPageSize;
#else
    return static_cast<size_t>(sysconf(_SC_PAGESIZE));
#endif
}

void *MapReadWrite(size_t length)
{
#ifdef _WIN32
    void *p = VirtualAlloc(nullptr, length, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
#else
    void *p = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) {
        p = nullptr;
    }
#endif
    if (p == nullptr) {
        std::fprintf(stderr, "cannot map %zu bytes\n", length);
        std::abort();
    }
    return p;
}

void ProtectNone(void *page, size_t length)
{
#ifdef _WIN32
    DWORD old;
    const bool ok = VirtualProtect(page, length, PAGE_NOACCESS, &old) != 0;
#else
    const bool ok = mprotect(page, length, PROT_NONE) == 0;
#endif
    if (!ok) {
        std::fprintf(stderr, "cannot protect a guard page\n");
        std::abort();
    }
}

void Unmap(void *base, size_t length)
{
#ifdef _WIN32
    (void)length;
    // MEM_RELEASE requires a size of zero and frees the whole reservation.
    VirtualFree(base, 0, MEM_RELEASE);
#else
    munmap(base, length);
#endif
}

}  // namespace

GuardedFloats::GuardedFloats(size_t count) : count_(count)
{
    const size_t page = PageSize();
    const size_t bytes = count * sizeof(float);
    // Rounds up: with 4096-byte pages, 1024 floats take one page and 1025 take two; zero floats
    // leave just the guard.
    const size_t data_pages = (bytes + page - 1) / page;
    length_ = (data_pages + 1) * page;
    base_ = MapReadWrite(length_);
    char *guard = static_cast<char *>(base_) + data_pages * page;
    ProtectNone(guard, page);
    data_ = reinterpret_cast<float *>(guard - bytes);
}

GuardedFloats::~GuardedFloats() { Unmap(base_, length_); }

float *UnusablePointer()
{
    // Mapped on the first call and kept until the process ends, so callers share one page and must
    // not free it.
    static float *page = [] {
        const size_t size = PageSize();
        void *p = MapReadWrite(size);
        ProtectNone(p, size);
        return static_cast<float *>(p);
    }();
    return page;
}
