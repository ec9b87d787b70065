// One H.264 decoder per received studio video track: a keyframe payload (u16 SPS length, SPS,
// u16 PPS length, PPS, length-prefixed sample) starts a decoding session from its parameter
// sets, delta payloads continue it, and each decoded picture comes out as JPEG bytes.
// The decoding backend is not part of this build yet: without it nothing decodes, and the
// decoder always asks for a keyframe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class MacVideoDecoder
{
public:
    MacVideoDecoder();
    ~MacVideoDecoder();

    MacVideoDecoder (const MacVideoDecoder&) = delete;
    MacVideoDecoder& operator= (const MacVideoDecoder&) = delete;

    // False for a short or inconsistent payload, a delta frame without a session, a decoding
    // failure or a missing backend.
    bool decodeH264Frame (bool keyframe, const uint8_t* frame, size_t length, std::vector<uint8_t>& jpegOut,
                          int& widthOut, int& heightOut);

    // True when only a keyframe can get the decoder going again.
    bool needsKeyframe() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl; // the decoding backend; absent in this build
};
