/*
 * Maps anonymous memory at construction, resets or faults in its pages on request, and unmaps the
 * same range at destruction.
 */
#include "ReservedZeroBuffer.h"

#include <algorithm>
#include <new>
#include <sys/mman.h>
#include <unistd.h>

namespace ai {

// At least one float is mapped because mmap refuses a length of zero; size() still reports 0.
ReservedZeroBuffer::ReservedZeroBuffer (std::size_t frames)
    : frames_ (frames), bytes_ (std::max<std::size_t> (1, frames) * sizeof (float))
{
    void* p = mmap (nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED)
        throw std::bad_alloc();
    data_ = static_cast<float*> (p);
}

ReservedZeroBuffer::~ReservedZeroBuffer() { munmap (data_, bytes_); }

void ReservedZeroBuffer::zero() noexcept
{
    // Private anonymous pages read as zeros after MADV_DONTNEED; should the kernel refuse,
    // the pages are zeroed by hand.
    if (madvise (data_, bytes_, MADV_DONTNEED) != 0)
        std::fill (data_, data_ + frames_, 0.0f);
}

void ReservedZeroBuffer::touch (std::size_t frames) noexcept
{
    const auto page = (std::size_t) sysconf (_SC_PAGESIZE) / sizeof (float);
    // Volatile keeps the compiler from dropping these stores of unchanged values; it is the write
    // that gives a page its own memory.
    volatile float* p = data_;
    const auto n = std::min (frames, frames_);
    for (std::size_t i = 0; i < n; i += page)
        p[i] = p[i];
    if (n > 0)
        p[n - 1] = p[n - 1];
}

} // namespace ai
