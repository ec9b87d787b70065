// One H.264 decoder per received studio video track (libavcodec's h264): a keyframe payload
// (u16 SPS length, SPS, u16 PPS length, PPS, AVCC sample) starts a decoding session from its
// parameter sets, delta payloads continue it, and each decoded picture comes out as JPEG bytes
// (libjpeg-turbo, quality 88). Delta pictures are thinned to one JPEG per 55 ms.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class MacVideoDecoder
{
public:
    // `clockMs`: a monotonic clock in milliseconds; empty for the steady clock.
    explicit MacVideoDecoder (std::function<double()> clockMs = {});
    ~MacVideoDecoder();

    MacVideoDecoder (const MacVideoDecoder&) = delete;
    MacVideoDecoder& operator= (const MacVideoDecoder&) = delete;

    // True when a new JPEG was written into `jpegOut`; `jpegOut` is untouched otherwise. False
    // for a short or inconsistent payload, a delta frame without a session, a decoding error or
    // a damaged picture (the session is then dropped), or a thinned delta picture.
    bool decodeH264Frame (bool keyframe, const uint8_t* frame, size_t length, std::vector<uint8_t>& jpegOut,
                          int& widthOut, int& heightOut);

    // True when only a keyframe can get the decoder going again.
    bool needsKeyframe() const;

    // Drops the session and forgets when the last JPEG was made.
    void reset();

    struct Impl;

private:
    std::unique_ptr<Impl> impl;
};
