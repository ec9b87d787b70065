// Zeroed storage for many delay lines out of few mappings (one line alone takes
// tovel_memory::ZeroPageStore).
#pragma once

#include <cstddef>
#include <new>
#include <sys/mman.h>
#include <vector>

namespace dsp_engines {

// Storage for many lines out of few mappings: while an engine prepares under `Use`, its
// lines are carved from chunks of fresh pages, so an engine of a hundred lines costs a few
// mappings and no resident memory until it runs.
class ZeroPageArena
{
public:
    ZeroPageArena() = default;
    ~ZeroPageArena() { release(); }
    ZeroPageArena (const ZeroPageArena&) = delete;
    ZeroPageArena& operator= (const ZeroPageArena&) = delete;

    // Zeroed floats, 64-byte aligned; they live until the arena is released.
    float* take (std::size_t count)
    {
        const std::size_t bytes = (count * sizeof (float) + 63) & ~(std::size_t) 63;
        if (chunks.empty() || used + bytes > chunks.back().bytes)
        {
            const std::size_t size = bytes > chunkBytes ? bytes : chunkBytes;
            void* p = mmap (nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (p == MAP_FAILED)
                throw std::bad_alloc();
            chunks.push_back ({ static_cast<char*> (p), size });
            used = 0;
        }
        auto* out = reinterpret_cast<float*> (chunks.back().data + used);
        used += bytes;
        return out;
    }

    void release() noexcept
    {
        for (const auto& c : chunks)
            munmap (c.data, c.bytes);
        chunks.clear();
        used = 0;
    }

    // The arena that lines allocated on this thread take their storage from, for a scope.
    // It is released first: everything carved from it before is gone.
    class Use
    {
    public:
        explicit Use (ZeroPageArena& arena) : previous (current)
        {
            arena.release();
            current = &arena;
        }
        ~Use() { current = previous; }
        Use (const Use&) = delete;
        Use& operator= (const Use&) = delete;

    private:
        ZeroPageArena* previous;
    };

    static inline thread_local ZeroPageArena* current = nullptr;

private:
    static constexpr std::size_t chunkBytes = 4u << 20;
    struct Chunk
    {
        char* data;
        std::size_t bytes;
    };
    std::vector<Chunk> chunks;
    std::size_t used = 0; // bytes taken from the last chunk
};

} // namespace dsp_engines
