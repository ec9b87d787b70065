// One of the equaliser's 24 bands: parameter mapping, glides, per-sample filtering
// and the analogue response records the matrix sampler evaluates.
#pragma once

#include "DynamicBand.h"
#include "TptSvf.h"

#include <juce_dsp/juce_dsp.h>

#include <atomic>

// Both channels share the parameters but have their own filter memories. Audio passes the main
// section and then the extra stages in use. The dynamic section is driven from outside through
// getDynamic, so processSampleChannel leaves it out.
class EqBand
{
public:
    // Filter settings for one band at one rate. mainQ already includes the user's Q and the slope
    // or shelf factor; stageQ entries from extraStages on stay 0.
    struct SvfParams
    {
        int mainType = TptSvf::bell;
        double cutoff = 1000.0;
        double mainQ = 1.0;
        double gain = 1.0; // linear
        int extraStages = 0;
        int stageType = TptSvf::highPass;
        double stageQ[3] {};
    };

    // One second-order analogue section as the matrix sampler reads it. A is linear, and centre
    // and bandwidth are stored squared because the sampler works with squared frequencies. unity
    // makes it skip the section.
    struct ResponseRecord
    {
        int type = TptSvf::bell;
        double A = 1.0;
        double squaredCentre = 1.0;
        double squaredBandwidth = 1.0;
        bool unity = true;
    };

    // stageCount includes the main section: a band with two extra stages has 3, and response
    // records 0 to 2 are then valid.
    struct ResponseSpec
    {
        int mainType = TptSvf::bell;
        double frequency = 1000.0, mainQ = 1.0, gainDb = 0.0;
        int stageTypes[3] {};
        double stageQs[3] {};
        int stageCount = 1;
    };

    static SvfParams computeSvfParams (int type, float freq, float gainDb, float q, int slope, double rate) noexcept;
    // The upper limit keeps the cutoff below half the rate, where the warped frequency of a
    // digital filter would run to infinity. At a rate of 48000, a request for 30000 gives 23520.
    static double sectionCutoff (double freq, double rate) noexcept { return freq < 1.0 ? 1.0 : std::min (freq, 0.49 * rate); }

    void prepare (const juce::dsp::ProcessSpec& spec);
    bool update (int type, bool enabled, float freq, float gainDb, float q, bool solo, int slope, int placement,
                 bool present, bool dynamic, float dynRange, float dynThreshold, bool dynAuto, bool upward, bool externalSidechain);
    void recalculateCoefficients (double rate);
    void advanceSmoothing (double rate, int unused = 0);
    inline float processSampleChannel (int channel, float x) noexcept
    {
        const int c = channel == 0 ? 0 : 1;
        float y = main[c].process (x);
        for (int i = 0; i < extraInUse; ++i)
            y = extra[c][i].process (y);
        return y;
    }
    // The channel's sections in processing order (main, then the extra stages in use), the
    // same chain processSampleChannel runs; returns how many were written (1 to 4).
    int collectSections (int channel, TptSvf** out) noexcept
    {
        const int c = channel == 0 ? 0 : 1;
        out[0] = &main[c];
        for (int i = 0; i < extraInUse; ++i)
            out[i + 1] = &extra[c][i];
        return extraInUse + 1;
    }
    // The main section plus three extra stages at the steepest slope. An array handed to
    // collectSections needs this many places.
    static constexpr int maxSections = 4;
    int sectionCount() const noexcept { return extraInUse + 1; }
    TptSvf& mainSection (int channel) noexcept { return main[channel == 0 ? 0 : 1]; }
    void prepareAudioResponse (double unused = 0.0);

    // Zeroes every filter memory; the dynamic section goes back to rest.
    void resetState() noexcept;
    // Non-finite input must never stick: a section whose state went bad restarts from rest.
    void sanitiseState() noexcept;

    bool isPresent() const noexcept { return present; }
    bool isEnabled() const noexcept { return enabled; }
    bool isSolo() const noexcept { return solo; }
    bool isDynamic() const noexcept { return dynamic; }
    int getType() const noexcept { return type; }
    int getSlope() const noexcept { return slope; }
    int getPlacement() const noexcept { return placement; }
    float getFrequency() const noexcept { return frequency; }
    float getGainDb() const noexcept { return gainDb; }
    float getQ() const noexcept { return q; }
    float getDynRange() const noexcept { return dynRange; }
    float getDynThreshold() const noexcept { return dynThreshold; }
    bool isUpward() const noexcept { return upward.load (std::memory_order_relaxed); }
    bool usesExternalSidechain() const noexcept { return externalSidechain.load (std::memory_order_relaxed); }
    bool isSmoothing() const noexcept { return smoothing; }
    DynamicBand& getDynamic() noexcept { return dyn; }
    const DynamicBand& getDynamic() const noexcept { return dyn; }
    const ResponseRecord* getResponseRecords() const noexcept { return records; }
    const ResponseSpec& getResponseSpec() const noexcept { return responseSpec; }
    const TptSvf& getMainSection (int channel) const noexcept { return main[channel == 0 ? 0 : 1]; }

private:
    TptSvf main[2];
    bool present = true;
    int type = 0;
    bool enabled = true, solo = false;
    float frequency = 1000.0f, gainDb = 0.0f, q = 1.0f;
    int slope = 0, placement = 0;
    bool dynamic = false;
    float dynRange = 0.0f, dynThreshold = -24.0f;
    std::atomic<bool> upward { false }, externalSidechain { false };
    DynamicBand dyn;
    TptSvf extra[2][3];
    // Stages from extraInUse on are neither run nor glided, though resets and the finite check
    // still cover them.
    int extraInUse = 0, stageCount = 1;
    // Where the glide stands. While smoothing is false these equal the targets below.
    float curFreq = 1000.0f, curGain = 0.0f, curQ = 1.0f;
    float tgtFreq = 1000.0f, tgtGain = 0.0f, tgtQ = 1.0f;
    // initialised is false between prepare and its first recalculation, which makes that
    // recalculation jump instead of glide.
    bool initialised = false, smoothing = false;
    // The values of the last recalculateCoefficients. The starting values lie outside any sensible
    // setting, so an update before the first recalculation reports a change.
    float lastFreq = -1.0f, lastGain = -999.0f, lastQ = -1.0f;
    int lastType = -1;
    bool lastEnabled = true, lastSolo = false;
    int lastSlope = -1, lastPlacement = -1;
    ResponseSpec responseSpec;
    ResponseRecord records[4];
};
