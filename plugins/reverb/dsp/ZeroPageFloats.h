// Float storage that is zero when made: a large run is mapped as fresh anonymous pages,
// which cost no memory until they are written; a small one lives on the heap.
#pragma once

#include <cstddef>
#include <new>
#include <sys/mman.h>
#include <vector>

namespace dsp_engines {

class ZeroPageFloats
{
public:
    ZeroPageFloats() = default;
    ~ZeroPageFloats() { unmap(); }
    ZeroPageFloats (const ZeroPageFloats&) = delete;
    ZeroPageFloats& operator= (const ZeroPageFloats&) = delete;

    // Allocates: not on the audio thread. Every element reads 0.
    float* make (std::size_t count)
    {
        unmap();
        small.clear();
        if (count * sizeof (float) < mappedFrom)
        {
            small.assign (count, 0.0f);
            return small.data();
        }
        void* p = mmap (nullptr, count * sizeof (float), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            throw std::bad_alloc();
        mapped = static_cast<float*> (p);
        mappedBytes = count * sizeof (float);
        return mapped;
    }

private:
    static constexpr std::size_t mappedFrom = 64 * 1024;

    void unmap() noexcept
    {
        if (mapped != nullptr)
            munmap (mapped, mappedBytes);
        mapped = nullptr;
        mappedBytes = 0;
    }

    std::vector<float> small;
    float* mapped = nullptr;
    std::size_t mappedBytes = 0;
};

} // namespace dsp_engines
