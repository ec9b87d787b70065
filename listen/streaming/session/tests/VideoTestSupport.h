// What the video tests share: a stand-in for the H.264 decoder for tests that carry opaque
// samples (a keyframe starts a session, a delta needs one, the "picture" is the frame payload
// itself), recognisable payload bytes and the clock the video slots are judged by.
#pragma once

#include "VideoReceivePath.h"

#include <juce_core/juce_core.h>

#include <utility>
#include <vector>

inline double videoTestNow() { return juce::Time::getMillisecondCounterHiRes(); }

inline std::vector<uint8_t> videoTestBytes (size_t n, uint8_t seed)
{
    std::vector<uint8_t> b (n);
    for (size_t i = 0; i < n; ++i)
        b[i] = (uint8_t) (seed + i * 7);
    return b;
}

struct PassThroughVideoDecoder : StudioVideoDecoder
{
    struct Log
    {
        int made = 0, calls = 0;
        bool failNext = false; // the next decode fails and the decoder loses its reference
    };

    explicit PassThroughVideoDecoder (Log& l) : log (l) { ++log.made; }

    bool decodeH264Frame (bool keyframe, const uint8_t* f, size_t n, std::vector<uint8_t>& jpeg, int& w,
                          int& h) override
    {
        ++log.calls;
        if (keyframe)
            session = true;
        if (! session || std::exchange (log.failNext, false))
        {
            session = false;
            return false;
        }
        jpeg.assign (f, f + n);
        w = h = 1;
        return true;
    }
    bool needsKeyframe() const override { return ! session; }

    Log& log;
    bool session = false;
};

inline VideoReceivePath::DecoderFactory passThroughDecoders (PassThroughVideoDecoder::Log& log)
{
    return [&log] (uint8_t) { return std::make_unique<PassThroughVideoDecoder> (log); };
}
