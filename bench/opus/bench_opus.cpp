// The Opus programme path (resample to 48 kHz, encode with the redundant copy,
// parse and decode) per second of stereo programme, against bare libopus with
// the same settings timed in the same iterations (counter "ratio", target at
// most 1.2), and the receive sequencer's cost per packet.
#include "FecPacket.h"
#include "OpusCodec.h"
#include "ReceiveSequencer.h"
#include "StereoResampler.h"
#include "StreamProtocol.h"

#include <opus.h>

#include <benchmark/benchmark.h>

#include <ctime>
#include <cmath>
#include <numbers>
#include <random>
#include <vector>

using namespace stream_protocol;

namespace {

// Thread CPU time: the machine is shared, and wall time would count other work.
double threadSeconds()
{
    timespec ts {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &ts);
    return double (ts.tv_sec) + 1e-9 * double (ts.tv_nsec);
}

// One second of programme-like stereo at `rate`.
std::vector<float> programme (double rate)
{
    std::mt19937 rng (1);
    std::normal_distribution<float> noise (0.0f, 1e-3f);
    const auto frames = std::size_t (rate);
    std::vector<float> s (2 * frames);
    for (std::size_t i = 0; i < frames; ++i)
    {
        const double t = double (i) / rate;
        const double env = 0.6 + 0.3 * std::sin (2 * std::numbers::pi * 0.5 * t);
        s[2 * i] = float (env * (0.4 * std::sin (2 * std::numbers::pi * 110 * t) + 0.2 * std::sin (2 * std::numbers::pi * 440 * t) + 0.05 * std::sin (2 * std::numbers::pi * 3520 * t))) + noise (rng);
        s[2 * i + 1] = float (env * (0.35 * std::sin (2 * std::numbers::pi * 165 * t + 0.3) + 0.2 * std::sin (2 * std::numbers::pi * 660 * t) + 0.05 * std::sin (2 * std::numbers::pi * 2640 * t))) + noise (rng);
    }
    return s;
}

// Our path as the send and receive sides run it, host blocks of 512 frames.
struct OurPath
{
    StereoOpusResampler resampler;
    OpusPacketEncoder encoder;
    OpusPacketDecoder decoder;
    std::vector<std::uint8_t> packet;
    std::vector<float> block = std::vector<float> (960);
    std::vector<float> decoded;
    std::uint32_t seq = 0;

    void run (const std::vector<float>& host, double rate)
    {
        const int frames = int (host.size() / 2);
        for (int at = 0; at < frames; at += 512)
        {
            const int n = std::min (512, frames - at);
            resampler.pushHostStereo (host.data() + 2 * std::size_t (at), n, rate);
            while (resampler.availableOutputFrames() >= 480)
            {
                std::copy_n (resampler.outputFrames.begin() + std::ptrdiff_t (resampler.outputConsumed), 960, block.begin());
                resampler.outputConsumed += 960;
                PacketHeader h;
                h.codec = kCodecOpus;
                h.channels = 2;
                h.numFrames = 480;
                h.sampleRate = 48000;
                h.seq = seq++;
                h.flags = kFlagHostPlaying;
                encoder.encodePacket (h, block.data(), packet, true);
                PacketHeader r;
                readHeader (packet.data(), packet.size(), r);
                decoder.decodePacket (r, packet.data() + kHeaderSize, packet.size() - kHeaderSize, decoded);
                benchmark::DoNotOptimize (decoded.data());
            }
        }
    }
};

// libopus alone with the same settings, 480-frame blocks straight from the programme.
struct BarePath
{
    OpusEncoder* enc = nullptr;
    OpusDecoder* dec = nullptr;
    unsigned char packet[1275];
    std::vector<float> decoded = std::vector<float> (960);

    BarePath()
    {
        int err = 0;
        enc = opus_encoder_create (48000, 2, OPUS_APPLICATION_AUDIO, &err);
        opus_encoder_ctl (enc, OPUS_SET_BITRATE (192000));
        opus_encoder_ctl (enc, OPUS_SET_VBR (1));
        opus_encoder_ctl (enc, OPUS_SET_COMPLEXITY (8));
        opus_encoder_ctl (enc, OPUS_SET_SIGNAL (OPUS_SIGNAL_MUSIC));
        opus_encoder_ctl (enc, OPUS_SET_INBAND_FEC (1));
        opus_encoder_ctl (enc, OPUS_SET_PACKET_LOSS_PERC (15));
        opus_encoder_ctl (enc, OPUS_SET_DTX (0));
        dec = opus_decoder_create (48000, 2, &err);
    }
    ~BarePath()
    {
        opus_encoder_destroy (enc);
        opus_decoder_destroy (dec);
    }

    void run (const std::vector<float>& programme48)
    {
        const std::size_t blocks = programme48.size() / 960;
        for (std::size_t b = 0; b < blocks; ++b)
        {
            const int n = opus_encode_float (enc, programme48.data() + 960 * b, 480, packet, sizeof packet);
            const int frames = opus_decode_float (dec, packet, n, decoded.data(), 480, 0);
            benchmark::DoNotOptimize (frames);
            benchmark::DoNotOptimize (decoded.data());
        }
    }
};

// Reported time: our path's CPU time per second of programme at `hostRate`;
// counters: bare libopus per second at 48 kHz, timed in the same iterations,
// and the ratio. At 48 kHz the resampler passes the programme through.
void BM_OpusPathAgainstBareLibopus (benchmark::State& state)
{
    const double hostRate = double (state.range (0));
    const auto host = programme (hostRate);
    const auto at48 = programme (48000.0);
    OurPath ours;
    BarePath bare;
    double oursSeconds = 0.0, bareSeconds = 0.0;
    bool oursFirst = true;
    for (auto _ : state)
    {
        double o = 0.0, b = 0.0;
        for (int k = 0; k < 2; ++k)
        {
            const double t0 = threadSeconds();
            if ((k == 0) == oursFirst)
                ours.run (host, hostRate);
            else
                bare.run (at48);
            const double dt = threadSeconds() - t0;
            ((k == 0) == oursFirst ? o : b) = dt;
        }
        oursFirst = ! oursFirst; // neither side always runs with a warm cache
        oursSeconds += o;
        bareSeconds += b;
        state.SetIterationTime (o);
    }
    const double n = double (state.iterations());
    state.counters["ours_ms_per_s"] = 1e3 * oursSeconds / n;
    state.counters["bare_ms_per_s"] = 1e3 * bareSeconds / n;
    state.counters["ratio"] = oursSeconds / bareSeconds;
}
BENCHMARK (BM_OpusPathAgainstBareLibopus)->Arg (48000)->Arg (44100)->Arg (96000)->UseManualTime()->Unit (benchmark::kMillisecond)->MinTime (2.0);

// The resampler alone, per second of programme.
void BM_ResamplerPerSecond (benchmark::State& state)
{
    const double rate = double (state.range (0));
    const auto host = programme (rate);
    StereoOpusResampler rs;
    for (auto _ : state)
    {
        const int frames = int (host.size() / 2);
        for (int at = 0; at < frames; at += 512)
        {
            rs.pushHostStereo (host.data() + 2 * std::size_t (at), std::min (512, frames - at), rate);
            rs.outputConsumed = rs.outputFrames.size();
        }
        benchmark::DoNotOptimize (rs.outputFrames.data());
    }
}
BENCHMARK (BM_ResamplerPerSecond)->Arg (44100)->Arg (96000)->Unit (benchmark::kMicrosecond);

// Sequencer cost per received datagram: PCM 16 programme packets of 240 frames
// in order, or with one loss per parity group rebuilt from parity, neighbours
// swapped and parity packets arriving.
void BM_SequencerPerPacket (benchmark::State& state)
{
    const bool lossy = state.range (0) != 0;
    std::mt19937 rng (3);
    std::uniform_real_distribution<float> u (-0.5f, 0.5f);
    std::vector<std::vector<std::uint8_t>> sent;
    LosslessFecGroupEncoder fec;
    AdpcmStereoState adpcm;
    std::vector<float> samples (480);
    for (std::uint32_t s = 0; s < 4000; ++s)
    {
        for (auto& x : samples)
            x = u (rng);
        PacketHeader h;
        h.codec = kCodecPcm16;
        h.numFrames = 240;
        h.sampleRate = 48000;
        h.seq = s;
        std::vector<std::uint8_t> pkt;
        encodePacket (h, samples.data(), adpcm, pkt);
        std::vector<std::uint8_t> parity;
        const bool groupDone = fec.addPacket (s, kCodecPcm16, pkt.data(), pkt.size(), parity);
        if (! lossy || s % 4 != 2)
            sent.push_back (std::move (pkt)); // lossy: the third of every group is lost
        if (lossy && groupDone)
            sent.push_back (std::move (parity));
    }
    if (lossy)
        for (std::size_t i = 1; i + 1 < sent.size(); i += 7)
            std::swap (sent[i], sent[i + 1]);

    LosslessStreamSequencer sequencer;
    std::vector<float> out;
    PacketHeader header;
    bool produced = false;
    std::size_t delivered = 0;
    for (auto _ : state)
    {
        sequencer.reset();
        for (const auto& d : sent)
        {
            if (d[3] == 'F')
                sequencer.ingestFecPacket (d.data(), d.size(), out, header, produced);
            else
                sequencer.ingestAudioPacket (d.data(), d.size(), out, header, produced);
            delivered += out.size() / 480;
            benchmark::DoNotOptimize (out.data());
        }
    }
    state.SetItemsProcessed (std::int64_t (state.iterations()) * std::int64_t (sent.size()));
    state.counters["ns_per_packet"] = benchmark::Counter (double (state.iterations()) * double (sent.size()) * 1e-9,
                                                          benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["packets_out_per_pass"] = double (delivered) / double (state.iterations());
}
BENCHMARK (BM_SequencerPerPacket)->Arg (0)->Arg (1)->Unit (benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
