#include "AdpcmCodec.h"

#include "PcmCodec.h"

#include <algorithm>

namespace stream_protocol::detail {

namespace {

inline void advance(std::uint8_t code, std::int32_t vpdiff, std::int32_t& predictor, std::int32_t& index) noexcept
{
    predictor = std::clamp((code & 8) ? predictor - vpdiff : predictor + vpdiff, -32768, 32767);
    index = std::clamp(index + kIndexTable[code & 15], 0, 88);
}

inline void writeBlock(std::uint8_t* out, std::int32_t predictor, std::int32_t index) noexcept
{
    const auto p = static_cast<std::uint16_t>(std::clamp(predictor, -32768, 32767));
    out[0] = std::uint8_t(p);
    out[1] = std::uint8_t(p >> 8);
    out[2] = std::uint8_t(std::clamp(index, 0, 88));
    out[3] = 0;
}

inline void readBlock(const std::uint8_t* in, std::int32_t& predictor, std::int32_t& index) noexcept
{
    predictor = static_cast<std::int16_t>(std::uint16_t(in[0]) | (std::uint16_t(in[1]) << 8));
    index = std::min<std::int32_t>(in[2], 88);
}

} // namespace

std::uint8_t adpcmEncodeSample(std::int32_t sample, std::int32_t& predictor, std::int32_t& index) noexcept
{
    index = std::clamp(index, 0, 88);
    const std::int32_t step = kStepTable[static_cast<std::size_t>(index)];
    std::int32_t d = sample - predictor;
    std::uint8_t code = 0;
    if (d < 0)
    {
        code = 8;
        d = -d;
    }
    std::int32_t vpdiff = step >> 3;
    if (d >= step)
    {
        code |= 4;
        d -= step;
        vpdiff += step;
    }
    if (d >= (step >> 1))
    {
        code |= 2;
        d -= step >> 1;
        vpdiff += step >> 1;
    }
    if (d >= (step >> 2))
    {
        code |= 1;
        vpdiff += step >> 2;
    }
    advance(code, vpdiff, predictor, index);
    return code;
}

std::int32_t adpcmDecodeNibble(std::uint8_t code, std::int32_t& predictor, std::int32_t& index) noexcept
{
    const std::int32_t step = kStepTable[static_cast<std::size_t>(std::clamp(index, 0, 88))];
    std::int32_t vpdiff = step >> 3;
    if (code & 4)
        vpdiff += step;
    if (code & 2)
        vpdiff += step >> 1;
    if (code & 1)
        vpdiff += step >> 2;
    advance(code, vpdiff, predictor, index);
    return predictor;
}

void encodeAdpcm(const float* samples, std::size_t frames, int channels,
                 AdpcmStereoState& state, std::uint8_t* out) noexcept
{
    const bool mono = channels == 1;
    if (! state.initialised && frames > 0)
    {
        state.predictorL = toPcm16(samples[0]);
        if (mono)
            state.indexL = 0;
        else
            state.predictorR = toPcm16(samples[1]);
        state.initialised = true;
    }
    state.predictorL = std::clamp(state.predictorL, -32768, 32767);
    state.predictorR = std::clamp(state.predictorR, -32768, 32767);
    state.indexL = std::clamp(state.indexL, 0, 88);
    state.indexR = std::clamp(state.indexR, 0, 88);

    if (mono)
    {
        writeBlock(out, state.predictorL, state.indexL);
        std::uint8_t* codes = out + 4;
        for (std::size_t i = 0; i < frames; ++i)
        {
            const auto code = adpcmEncodeSample(toPcm16(samples[i]), state.predictorL, state.indexL);
            if ((i & 1) == 0)
                codes[i / 2] = code;
            else
                codes[i / 2] = std::uint8_t(codes[i / 2] | (code << 4));
        }
        return;
    }

    writeBlock(out, state.predictorL, state.indexL);
    writeBlock(out + 4, state.predictorR, state.indexR);
    for (std::size_t i = 0; i < frames; ++i)
    {
        const auto l = adpcmEncodeSample(toPcm16(samples[2 * i]), state.predictorL, state.indexL);
        const auto r = adpcmEncodeSample(toPcm16(samples[2 * i + 1]), state.predictorR, state.indexR);
        out[8 + i] = std::uint8_t(l | (r << 4));
    }
}

void decodeAdpcm(const std::uint8_t* payload, std::size_t frames, int channels, float* outStereo) noexcept
{
    std::int32_t predL = 0, indexL = 0;
    readBlock(payload, predL, indexL);
    if (channels == 1)
    {
        for (std::size_t i = 0; i < frames; ++i)
        {
            const std::uint8_t byte = payload[4 + i / 2];
            const auto code = std::uint8_t((i & 1) ? byte >> 4 : byte & 15);
            outStereo[2 * i] = outStereo[2 * i + 1] = fromPcm16(std::int16_t(adpcmDecodeNibble(code, predL, indexL)));
        }
        return;
    }
    std::int32_t predR = 0, indexR = 0;
    readBlock(payload + 4, predR, indexR);
    for (std::size_t i = 0; i < frames; ++i)
    {
        const std::uint8_t byte = payload[8 + i];
        outStereo[2 * i] = fromPcm16(std::int16_t(adpcmDecodeNibble(byte & 15, predL, indexL)));
        outStereo[2 * i + 1] = fromPcm16(std::int16_t(adpcmDecodeNibble(byte >> 4, predR, indexR)));
    }
}

} // namespace stream_protocol::detail
