// Encode and decode throughput of the sample codecs on 48 kHz stereo programme
// packets of the sizes the send path uses. The counter x_realtime is seconds of
// audio handled per second of one core: the target is at least 1000 each way.
#include "StreamProtocol.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

using namespace stream_protocol;

namespace {

// Also the divisor that turns frames into seconds of audio. headerFor writes the same rate as an
// integer literal, so the two must change together.
constexpr double kRate = 48000.0;

// One benchmark case. A nonzero flags value also turns on the lossless check at the end of
// encodeBench.
struct Codec
{
    std::uint8_t codec;
    std::uint8_t flags;
    std::uint16_t frames;
};

// Each frame count divides 48000 exactly, so the second of audio splits into whole packets: 100 of
// 480, 200 of 240 or 300 of 160.
constexpr Codec kAdpcm { kCodecAdpcm, 0, 480 };
constexpr Codec kPcm16 { kCodecPcm16, 0, 240 };
constexpr Codec kPcm24 { kCodecPcm24, 0, 160 };
constexpr Codec kL24z { kCodecPcm24, kFlagLossless24, 160 };

// A second of programme-like stereo: a few partials with slow gain movement and
// a little noise, so the lossless form is actually chosen.
std::vector<float> programme()
{
    // The fixed seed gives both directions the same noise on every run, so results stay
    // comparable.
    std::mt19937 rng (1);
    std::normal_distribution<float> noise (0.0f, 1e-4f);
    std::vector<float> s (2 * std::size_t (kRate));
    for (std::size_t i = 0; i < s.size() / 2; ++i)
    {
        const double t = double (i) / kRate;
        // Over one second the sine covers half a cycle, so the gain goes from 0.6 up to 0.9 and
        // back. The left partials then peak below 0.9 * 0.65 = 0.585, well inside full scale.
        const double env = 0.6 + 0.3 * std::sin (2 * M_PI * 0.5 * t);
        s[2 * i] = float (env * (0.4 * std::sin (2 * M_PI * 110 * t) + 0.2 * std::sin (2 * M_PI * 440 * t) + 0.05 * std::sin (2 * M_PI * 3520 * t))) + noise (rng);
        s[2 * i + 1] = float (env * (0.35 * std::sin (2 * M_PI * 165 * t + 0.3) + 0.2 * std::sin (2 * M_PI * 660 * t) + 0.05 * std::sin (2 * M_PI * 2640 * t))) + noise (rng);
    }
    return s;
}

PacketHeader headerFor (const Codec& c)
{
    PacketHeader h;
    h.codec = c.codec;
    h.channels = 2;
    h.numFrames = c.frames;
    h.sampleRate = 48000;
    h.flags = c.flags;
    return h;
}

// kIsRate divides the stored seconds of audio by the measured time: 100000 iterations of 480
// frames are 1000 s of audio, which in 0.5 s gives 2000.
void setRealTimeCounter (benchmark::State& state, std::size_t framesPerIteration)
{
    state.counters["x_realtime"] = benchmark::Counter (double (state.iterations()) * double (framesPerIteration) / kRate,
                                                       benchmark::Counter::kIsRate);
    state.SetItemsProcessed (std::int64_t (state.iterations()) * std::int64_t (framesPerIteration));
}

void encodeBench (benchmark::State& state, Codec c)
{
    const auto audio = programme();
    const std::size_t packets = audio.size() / 2 / c.frames;
    PacketHeader h = headerFor (c);
    AdpcmStereoState adpcm;
    std::vector<std::uint8_t> out;
    // Reserved before the timed loop to keep buffer growth out of the figures; 160 stereo frames
    // of raw 24-bit samples take 960 bytes.
    out.reserve (2048);
    std::size_t p = 0, lossless = 0;
    for (auto _ : state)
    {
        h.seq = std::uint32_t (p);
        // Samples are interleaved, so packet 3 of 480 frames starts at float 2880. The ADPCM state
        // carries over from packet to packet, also when p wraps to 0.
        encodePacket (h, audio.data() + 2 * c.frames * p, adpcm, out);
        // Reads the flags back from the encoded bytes, because the encoder may choose another form
        // than the one requested. Index 22 depends on the header layout.
        lossless += (out[22] & kFlagLossless24) != 0 ? 1 : 0;
        benchmark::DoNotOptimize (out.data());
        p = (p + 1) % packets;
    }
    // Integer form of a 90% threshold: 1000 iterations need at least 900 lossless packets, or the
    // run is reported as an error.
    if (c.flags != 0 && lossless * 10 < std::size_t (state.iterations()) * 9)
        state.SkipWithError ("the programme signal did not stay in the lossless form");
    setRealTimeCounter (state, c.frames);
}

void decodeBench (benchmark::State& state, Codec c)
{
    const auto audio = programme();
    const std::size_t packets = audio.size() / 2 / c.frames;
    PacketHeader h = headerFor (c);
    AdpcmStereoState adpcm;
    std::vector<std::vector<std::uint8_t>> encoded (packets);
    // Encoding happens ahead of the timed loop and in order, since the packets share one ADPCM
    // state.
    for (std::size_t p = 0; p < packets; ++p)
        encodePacket (h, audio.data() + 2 * c.frames * p, adpcm, encoded[p]);
    std::vector<float> out;
    out.reserve (2 * c.frames);
    PacketHeader back;
    std::size_t p = 0;
    for (auto _ : state)
    {
        const auto& packet = encoded[p];
        if (! decodePacket (packet.data(), packet.size(), back, out))
        {
            state.SkipWithError ("decode failed");
            // SkipWithError does not leave a range-for loop by itself, so the break is required.
            break;
        }
        benchmark::DoNotOptimize (out.data());
        p = (p + 1) % packets;
    }
    setRealTimeCounter (state, c.frames);
}

} // namespace

// The middle argument becomes the name suffix and the last is passed as c.
BENCHMARK_CAPTURE (encodeBench, adpcm_480, kAdpcm);
BENCHMARK_CAPTURE (decodeBench, adpcm_480, kAdpcm);
BENCHMARK_CAPTURE (encodeBench, pcm16_240, kPcm16);
BENCHMARK_CAPTURE (decodeBench, pcm16_240, kPcm16);
BENCHMARK_CAPTURE (encodeBench, pcm24_160, kPcm24);
BENCHMARK_CAPTURE (decodeBench, pcm24_160, kPcm24);
BENCHMARK_CAPTURE (encodeBench, l24z_160, kL24z);
BENCHMARK_CAPTURE (decodeBench, l24z_160, kL24z);

BENCHMARK_MAIN();
