/*
 * Turns float samples into 4-bit ADPCM packets and back, for one channel or two interleaved ones.
 * The encoder writes the predictor and step index it holds into the packet's head, then codes each
 * sample as a difference from the running predictor. The decoder loads that head and repeats the
 * same steps, so both sides stay level as long as they share the table arithmetic. Encoder state
 * passes from call to call through the caller's AdpcmStereoState, so a stream's packets must be
 * encoded in order, while decoding keeps nothing between calls.
 */
#include "AdpcmCodec.h"

#include "PcmCodec.h"

#include <algorithm>

namespace stream_protocol::detail {

namespace {

// Low byte first: predictor -2 is stored as FE FF.
inline void writeBlock (std::uint8_t* out, std::int32_t predictor, std::int32_t index) noexcept
{
    const auto p = static_cast<std::uint16_t> (std::clamp (predictor, -32768, 32767));
    out[0] = std::uint8_t (p);
    out[1] = std::uint8_t (p >> 8);
    out[2] = std::uint8_t (std::clamp (index, 0, 88));
    out[3] = 0;
}

// The cast to 16 bits brings the sign back: FE FF reads as 65534 and becomes -2. An index byte
// above 88 is cut to 88, the last entry of the step table.
inline void readBlock (const std::uint8_t* in, std::int32_t& predictor, std::int32_t& index) noexcept
{
    predictor = static_cast<std::int16_t> (std::uint16_t (in[0]) | (std::uint16_t (in[1]) << 8));
    index = std::min<std::int32_t> (in[2], 88);
}

} // namespace

void encodeAdpcm (const float* samples, std::size_t frames, int channels,
                  AdpcmStereoState& state, std::uint8_t* out) noexcept
{
    const bool mono = channels == 1;
    // Starting at the first sample makes the first difference zero, rather than a climb from 0.
    // With no frames there is no sample to read, so seeding waits for a later call.
    if (! state.initialised && frames > 0)
    {
        state.predictorL = toPcm16 (samples[0]);
        if (mono)
            state.indexL = 0;
        else
            state.predictorR = toPcm16 (samples[1]);
        state.initialised = true;
    }
    state.predictorL = std::clamp (state.predictorL, -32768, 32767);
    state.predictorR = std::clamp (state.predictorR, -32768, 32767);
    state.indexL = std::clamp (state.indexL, 0, 88);
    state.indexR = std::clamp (state.indexR, 0, 88);

    // Locals, so that the byte stores below cannot force the state back to memory.
    std::int32_t predL = state.predictorL, indexL = state.indexL;
    std::int32_t predR = state.predictorR, indexR = state.indexR;
    // Samples are converted a chunk at a time ahead of the coder, so the
    // conversion overlaps the coder's serial chain instead of lengthening it.
    constexpr std::size_t kChunk = 256;
    std::int16_t pcm[2 * kChunk];
    if (mono)
    {
        // Written before any sample is coded, since the decoder must start from the values that
        // held before the first code.
        writeBlock (out, predL, indexL);
        std::uint8_t* codes = out + 4;
        for (std::size_t base = 0; base < frames; base += kChunk) // kChunk is even: nibble pairs stay whole
        {
            const std::size_t n = std::min (kChunk, frames - base);
            for (std::size_t i = 0; i < n; ++i)
                pcm[i] = toPcm16 (samples[base + i]);
            for (std::size_t i = 0; i + 1 < n; i += 2)
            {
                // The earlier sample goes first, since each call moves predL and indexL on for the
                // next. From predictor 0 and index 0, sample 10 gives code 6 and leaves predictor
                // 10, index 6.
                const auto lo = adpcmEncodeSample (pcm[i], predL, indexL);
                const auto hi = adpcmEncodeSample (pcm[i + 1], predL, indexL);
                codes[(base + i) / 2] = std::uint8_t (lo | (hi << 4));
            }
            // Only the last chunk can be odd. Its final code takes the low nibble and the high one
            // stays 0: five frames fill three code bytes.
            if (n % 2 != 0)
                codes[(base + n) / 2] = adpcmEncodeSample (pcm[n - 1], predL, indexL);
        }
    }
    else
    {
        writeBlock (out, predL, indexL);
        writeBlock (out + 4, predR, indexR);
        for (std::size_t base = 0; base < frames; base += kChunk)
        {
            const std::size_t n = std::min (kChunk, frames - base);
            for (std::size_t i = 0; i < 2 * n; ++i)
                pcm[i] = toPcm16 (samples[2 * base + i]);
            for (std::size_t i = 0; i < n; ++i)
            {
                const auto l = adpcmEncodeSample (pcm[2 * i], predL, indexL);
                const auto r = adpcmEncodeSample (pcm[2 * i + 1], predR, indexR);
                out[8 + base + i] = std::uint8_t (l | (r << 4));
            }
        }
    }
    // The next packet's head is written from these values.
    state.predictorL = predL;
    state.indexL = indexL;
    state.predictorR = predR;
    state.indexR = indexR;
}

void decodeAdpcm (const std::uint8_t* payload, std::size_t frames, int channels, float* outStereo) noexcept
{
    std::int32_t predL = 0, indexL = 0;
    readBlock (payload, predL, indexL);
    if (channels == 1)
    {
        for (std::size_t i = 0; i < frames; ++i)
        {
            // Mono frame 5 lies in byte 4 + 2 = 6, and being odd, in its high nibble. Both outputs
            // get the same sample.
            const std::uint8_t byte = payload[4 + i / 2];
            const auto code = std::uint8_t ((i & 1) ? byte >> 4 : byte & 15);
            outStereo[2 * i] = outStereo[2 * i + 1] = fromPcm16 (std::int16_t (adpcmDecodeNibble (code, predL, indexL)));
        }
        return;
    }
    std::int32_t predR = 0, indexR = 0;
    readBlock (payload + 4, predR, indexR);
    for (std::size_t i = 0; i < frames; ++i)
    {
        // One byte per stereo frame, left in the low nibble and right in the high one, after two
        // 4-byte heads.
        const std::uint8_t byte = payload[8 + i];
        outStereo[2 * i] = fromPcm16 (std::int16_t (adpcmDecodeNibble (byte & 15, predL, indexL)));
        outStereo[2 * i + 1] = fromPcm16 (std::int16_t (adpcmDecodeNibble (byte >> 4, predR, indexR)));
    }
}

} // namespace stream_protocol::detail
