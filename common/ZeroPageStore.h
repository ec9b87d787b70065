// Float storage for large buffers: a large run is mapped as fresh anonymous pages, which
// read as zero and cost no resident memory until written; a short one lives on the heap.
#pragma once

#include <cstddef>
#include <new>
#include <sys/mman.h>
#include <vector>

namespace tovel_memory {

class ZeroPageStore
{
public:
    ZeroPageStore() = default;
    ~ZeroPageStore() { unmap(); }
    ZeroPageStore (const ZeroPageStore&) = delete;
    ZeroPageStore& operator= (const ZeroPageStore&) = delete;

    // `count` zeros. Allocates: never on the audio thread.
    void allocate (std::size_t count)
    {
        unmap();
        small.clear();
        if (count * sizeof (float) < mappedFrom)
        {
            small.assign (count, 0.0f);
            data_ = small.data();
        }
        else
        {
            void* p = mmap (nullptr, count * sizeof (float), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (p == MAP_FAILED)
                throw std::bad_alloc();
            data_ = mapped = static_cast<float*> (p);
        }
        size_ = count;
    }

    // Gives all of it back, the heap's too.
    void release() noexcept
    {
        unmap();
        small.clear();
        small.shrink_to_fit();
    }

    float* data() noexcept { return data_; }
    const float* data() const noexcept { return data_; }
    std::size_t size() const noexcept { return size_; }
    float* begin() noexcept { return data_; }
    float* end() noexcept { return data_ + size_; }
    float& operator[] (std::size_t i) noexcept { return data_[i]; }
    float operator[] (std::size_t i) const noexcept { return data_[i]; }

private:
    static constexpr std::size_t mappedFrom = 64 * 1024;

    void unmap() noexcept
    {
        if (mapped != nullptr)
            munmap (mapped, size_ * sizeof (float));
        mapped = data_ = nullptr;
        size_ = 0;
    }

    std::vector<float> small;
    float* mapped = nullptr;
    float* data_ = nullptr;
    std::size_t size_ = 0;
};

} // namespace tovel_memory
