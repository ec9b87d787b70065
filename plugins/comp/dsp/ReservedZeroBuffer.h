// A large zeroed float buffer whose pages become resident only once written: the address
// space is reserved at construction and the kernel supplies zero pages on first touch.
// Zeroing hands the pages back, so a cleared buffer costs no memory either.
#pragma once

#include <cstddef>

namespace ai {

class ReservedZeroBuffer
{
public:
    explicit ReservedZeroBuffer (std::size_t frames);
    ~ReservedZeroBuffer();
    ReservedZeroBuffer (const ReservedZeroBuffer&) = delete;
    ReservedZeroBuffer& operator= (const ReservedZeroBuffer&) = delete;

    float& operator[] (std::size_t i) noexcept { return data_[i]; }
    const float& operator[] (std::size_t i) const noexcept { return data_[i]; }
    const float* begin() const noexcept { return data_; }
    const float* end() const noexcept { return data_ + frames_; }
    std::size_t size() const noexcept { return frames_; }

    // Every element reads 0 again; the pages are released.
    void zero() noexcept;
    // Makes the first `frames` elements resident without changing them, so that a writer
    // that must not fault (the audio thread) finds them mapped.
    void touch (std::size_t frames) noexcept;

private:
    float* data_ = nullptr;
    std::size_t frames_ = 0, bytes_ = 0;
};

} // namespace ai
