// The equaliser's DSP engine: 24 bands, the minimum-phase path at twice the host rate
// with the character stage, solo listening, the output stage (bypass and auto-gain
// ramps, gains, meters) and the spectrum feed. Plain class: tests drive it without a host.
#pragma once

#include "EqBand.h"
#include "LinearPhaseEq.h"
#include "PrecisionLinearEq.h"
#include "SpectrumAnalyser.h"
#include "ZeroPageStore.h"

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <memory>
#include <mutex>

class EqProcessor
{
public:
    static constexpr int numBands = 24;

    // One block's parameter values, read by the plug-in processor from its parameters.
    struct BandSettings
    {
        bool valid = true; // false: a parameter is missing, the band is left alone
        int type = 0;
        bool enabled = false;
        float freq = 1000.0f, gainDb = 0.0f, q = 1.0f;
        bool solo = false;
        int slope = 0, placement = 0;
        bool present = false, dynamic = false;
        float dynRange = 0.0f, dynThreshold = -24.0f;
        bool dynAuto = false, dynUpward = false, dynExt = false;
    };

    struct Settings
    {
        std::array<BandSettings, numBands> bands {};
        float inputGainDb[2] { 0.0f, 0.0f }, outputGainDb[2] { 0.0f, 0.0f };
        bool phaseInvert = false;
        int eqMode = 0;
        bool globalBypass = false, autoGain = false;
        int characterMode = 0;
        int linearQuality = 0;
        unsigned linearLegacyMask = 0;
    };

    EqProcessor();
    ~EqProcessor();

    void prepare (const juce::dsp::ProcessSpec& spec);
    void setLinearQuality (int quality);
    void setProcessingMode (int mode);
    // Puts the engine at rest without freeing anything: the next block starts from silence.
    void release();

    // The whole audio block after the host-facing steps (parameters read, side chain copied).
    // Blocks larger than the prepared size are split here.
    void process (juce::AudioBuffer<float>& buffer, const juce::AudioBuffer<float>* sidechain, const Settings& settings);

    void processMinimumPhase (juce::AudioBuffer<float>& buffer, const juce::AudioBuffer<float>* sidechain);
    void applyCharacter (juce::dsp::AudioBlock<float> block);
    bool isAnyBandSoloed() const noexcept;
    void processSolo (juce::AudioBuffer<float>& buffer, double rate);
    static void sampleMatrix (float f, double rate, float* out, void* context);
    float calculateAutoGainDb() const;

    bool supportsLinearPhase() const noexcept { return true; }
    static int linearLatencyFor (int quality, double sampleRate) noexcept;
    // The latency of the current quality, from the prepared engine when there is one.
    int getLinearLatency() const noexcept;

    void processLinear (juce::AudioBuffer<float>& buffer, const juce::AudioBuffer<float>* sidechain);
    bool updateLinearDynamicControls (const juce::AudioBuffer<float>& chunk, const juce::AudioBuffer<float>* sidechain, int first);
    LinearPhaseEq* getStandardEngine() noexcept { return standardEngine.get(); }
    // Null until that quality has been chosen since the last prepare (quality 0 runs on the
    // standard engine and has none).
    PrecisionLinearEq* getPrecisionEngine (int quality) const noexcept { return precisionOf (quality); }
    // Message thread: builds the precision engine of a quality for the prepared rate, before
    // the audio thread is handed that quality. Does nothing when it exists or for quality 0.
    void preparePrecisionEngine (int quality);
    int getDryDelayCapacity() const noexcept { return dryDelay.getNumSamples(); }
    bool isRedesignRequested() const noexcept { return redesignRequest; }
    // The running engine is designing or gliding towards a finished design.
    bool isLinearSettling() noexcept;

    int getReportedLatency() const noexcept { return reportedLatency; }
    int getOversamplerLatency() const noexcept { return oversamplerLatency; }
    double getSampleRate() const noexcept { return sampleRate; }
    int getProcessingMode() const noexcept { return processingMode; }
    int getLinearQuality() const noexcept { return linearQuality; }
    int getMaxBlockSize() const noexcept { return maxBlockSize; }
    float getAutoGainLinear() const noexcept { return lastAutoGain; }
    float getAutoGainRampValue() const noexcept { return autoGainRamp.current; }
    float getBypassRampValue() const noexcept { return bypassRamp.current; }

    EqBand& getBand (int index) noexcept { return bands[(size_t) index]; }
    SpectrumAnalyser& getAnalyser() noexcept { return *analyser; }

    std::atomic<int> auditionBand { -1 };

    struct Meters
    {
        std::atomic<float> inPeak[2], inRms[2], outPeak[2], outRms[2];
    } meters;
    std::atomic<juce::int64> blockCounter { 0 };
    std::array<std::atomic<float>, numBands> dynamicReadouts {};

    // Band response snapshot for the matrix sampler (filled when a linear design starts).
    struct SnapshotRecord
    {
        bool active = false;
        int type = 0, placement = 0;
        float frequency = 1000.0f, q = 1.0f, dynamicGain = 0.0f;
        int sectionType = 3;
        double linearGain = 1.0, squaredCentre = 1.0, squaredBandwidth = 1.0;
        bool unity = true;
    };
    void fillResponseSnapshot (bool mono);
    std::array<SnapshotRecord, numBands> snapshot {};

private:
    struct Ramp
    {
        float current = 0.0f, target = 0.0f, step = 0.0f;
        int remaining = 0, length = 0;
        void setTarget (float t) noexcept;
        void jumpTo (float v) noexcept
        {
            current = target = v;
            remaining = 0;
            step = 0.0f;
        }
        float next() noexcept
        {
            if (remaining > 0)
            {
                current += step;
                if (--remaining == 0)
                    current = target;
            }
            return current;
        }
        void skip (int n) noexcept;
        bool running() const noexcept { return remaining > 0; }
    };

    void processChunk (juce::AudioBuffer<float>& buffer, const juce::AudioBuffer<float>* sidechain, const Settings& settings);
    void updateBands (const Settings& s, bool mono);
    // Side-chain inputs as the dynamic sections read them: each sample serves `factor`
    // up-sampled positions, and the last one holds past the end.
    struct SidechainView
    {
        const float* in0 = nullptr;
        const float* in1 = nullptr;
        int length = 0, factor = 1;
        float at (const float* s, int upsampledIndex) const noexcept;
    };
    static constexpr int glideTick = 128;
    void runBands (float* L, float* R, int numCh, int first, int n, const SidechainView& sc) noexcept;
    bool isMinimumPhaseSteady (int numCh) const noexcept;
    void runDynamics (EqBand& band, int placement, float* X, float* Y, int n, int first, const SidechainView& sc) noexcept;
    bool runDynamicsBlock (EqBand& band, int stream, const float* X, const float* Y, int n, int first, const SidechainView& sc) noexcept;
    void measure (const juce::AudioBuffer<float>& b, std::atomic<float>* peak, std::atomic<float>* rms);
    void panicReset() noexcept;

    std::array<EqBand, numBands> bands;
    std::array<juce::dsp::IIR::Filter<float>, numBands> soloBank[2];
    std::array<juce::dsp::IIR::Coefficients<float>::Ptr, numBands> soloCoefficients;
    bool soloReady = false;
    double sampleRate = 44100.0;
    int maxBlockSize = 0;
    int numChannels = 2;
    int processingMode = 0;
    int linearQuality = 0;
    bool redesignRequest = false;
    int holdoffCountdown = 0, controlTick = 0;
    int reportedLatency = 0;
    std::unique_ptr<LinearPhaseEq> standardEngine;
    // The precision engines are large (tens of MB at 48 kHz) and each serves one quality, so
    // only the qualities chosen since the last prepare are built. The audio thread reads them
    // through the published pointers; an engine lives until the next prepare.
    std::array<std::unique_ptr<PrecisionLinearEq>, 3> precisionEngines;
    std::array<std::atomic<PrecisionLinearEq*>, 3> publishedPrecision {};
    std::mutex precisionBuildLock; // never taken on the audio thread
    double precisionRate = 0.0; // the rate of the last prepare; 0 before it
    PrecisionLinearEq* precisionOf (int quality) const noexcept
    {
        return publishedPrecision[(size_t) std::clamp (quality, 0, 2)].load (std::memory_order_acquire);
    }
    void resetLinearEngines (bool all) noexcept;
    void scheduleDesign (int chunkLength) noexcept;
    std::unique_ptr<juce::dsp::Oversampling<float>> oversampler;
    int oversamplerLatency = 0;
    int minPhaseTick = 0;
    std::array<std::array<float, glideTick>, 2> midSide {}; // one chunk's mid and side signals
    std::array<std::array<float, glideTick>, 2> detection {}; // one chunk's side-chain detection inputs
    DynamicBand::FilterSchedule dynSchedule;
    DynamicBand::ControlBlock controlBlocks[2]; // the waiting band's and the next band's
    juce::AudioBuffer<float> scratchA, scratchB;
    // Delays the dry copy by the reported latency so bypass and solo line up with the processed path.
    // Its storage is untouched zero pages: the ring in use after a clear is only as long as
    // the latency of that moment needs (a few hundred samples at zero latency), so the rest
    // of the capacity stays unwritten, and a clear zeroes only what was written.
    juce::AudioBuffer<float> dryDelay;
    std::array<tovel_memory::ZeroPageStore, 2> dryStore;
    int dryWrite = 0;
    int drySpan = 0; // the ring's length in use since the last clear; 0 until the first write
    int dryDirty = 0; // samples from 0 that may hold non-zero values
    // The block's input (after the input gain) into scratchA, delayed by the reported latency.
    void delayDry (const juce::AudioBuffer<float>& source, int numCh, int n) noexcept;
    void clearDryDelay() noexcept;

    float inputGain[2] { 1.0f, 1.0f }, outputGain[2] { 1.0f, 1.0f };
    // The gains the last block ended at: a change glides over one block instead of stepping at
    // its start (a click when Input or Output is turned, zipper noise under automation).
    float appliedInputGain[2] { 1.0f, 1.0f }, appliedOutputGain[2] { 1.0f, 1.0f };
    float appliedPolarity = 1.0f; // a polarity change fades through zero over one block
    bool gainsPrimed = false;
    static void applyGain (juce::AudioBuffer<float>& buffer, int channel, int n, float& applied, float target) noexcept;
    bool globalBypass = false, autoGainOn = false;
    int characterMode = 0;
    Ramp bypassRamp, autoGainRamp;
    bool autoGainRecompute = true;
    float lastAutoGain = 1.0f;

    Ramp tubeRamp, discreteRamp;
    float tubePrev[2] {}, tubeHp[2] {}, discPrev[2] {}, discHp[2] {};
    float characterZero = 0.0f;

    // Declared last so it is destroyed first: its thread must stop before the buffers go.
    std::unique_ptr<SpectrumAnalyser> analyser;
};
