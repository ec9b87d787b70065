// The listening assistant's recorder: the audio thread records mid and side from the first
// audible sample on; the message thread arms it, collects a finished recording and measures it.
#pragma once

#include "CompressorPresetRecommendation.h"
#include "ReservedZeroBuffer.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace ai {
struct ListenCapture
{
    std::vector<float> mid;
    std::vector<float> side;
    double sampleRate = 48000.0;
    double bpm = 120.0;
    int timeSigNumerator = 4;
    int timeSigDenominator = 4;
};

// 3 and 7 are never produced.
enum class AcousticSourceType : int
{
    unknown = 0,
    lowPercussion = 1,
    percussion = 2,
    vocalLead = 4,
    mixBus = 5,
    instrument = 6,
    choir = 8
};

struct AcousticFeatures
{
    double bpm = 120.0;
    int timeSigNumerator = 4, timeSigDenominator = 4;
    double sampleRate = 48000.0;
    float peakDb = -60.0f;
    float rmsDb = -60.0f;
    float crestDb = 0.0f;
    float dynamicRangeDb = 0.0f;
    float centroidHz = 1000.0f;
    float activePercent = 100.0f;
    float durationSeconds = 0.0f;
    float activeSeconds = 0.0f;
    int decayingTransients = 0;
    float decayRatio = 0.0f;
    float flatness = 0.0f;
    float bandVariation = 0.0f;
    float centroidVariation = 0.0f;
    float stereoWidth = 0.0f;
    juce::String character;
    float subPercent = 0.0f;
    float bassPercent = 0.0f;
    float midPercent = 0.0f;
    float presencePercent = 0.0f;
    float airPercent = 0.0f;
    AcousticSourceType sourceType = AcousticSourceType::unknown;
    bool flagged = false;
    juce::String sourceLabel;
    juce::String note;
    juce::String hint;
};

class AcousticFeatureExtractor : private juce::Timer
{
public:
    static constexpr std::int64_t capacityFrames = 5760000; // 120 s at 48 kHz

    std::function<void (ListenCapture)> onCapture;
    std::function<void (AcousticFeatures)> onFeatures;

    std::atomic<double> sampleRate { 48000.0 };
    std::atomic<bool> capturing { false };
    std::atomic<bool> waitingForSignal { false };
    std::atomic<std::int64_t> written { 0 };
    std::atomic<std::int64_t> target { 480000 };
    std::atomic<float> bpm { 120.0f };
    std::atomic<int> timeSigNumerator { 4 }, timeSigDenominator { 4 };

    AcousticFeatureExtractor();
    ~AcousticFeatureExtractor() override;

    // Audio thread: never waits; a busy lock costs this block's recording.
    void pushBlock (const juce::AudioBuffer<float>& block, double hostBpm, int numerator, int denominator);

    // Message thread.
    void arm (std::int64_t frames);
    void cancel();
    void clear();
    void stopListeningAndCompute();
    ListenCapture copyCapture() const;
    void computeFeatures();
    AcousticFeatures getLastFeatures() const;
    void setLastFeatures (const AcousticFeatures&);
    bool isCaptureComplete() const { return captureComplete.load(); }

    void timerCallback() override;

    static AcousticFeatures analyseCapture (const ListenCapture& capture, bool classify);
    // The same, giving up with the default record as soon as `cancel` is set.
    static AcousticFeatures analyseCapture (const ListenCapture& capture, bool classify, const std::atomic<bool>* cancel);

    // Any thread: tunes the recommendation's depth and output controls on the capture with
    // private engines and records what it measured. A set cancel flag stops it at once.
    static void calibrateCapture (const ListenCapture& capture, CompressorPresetRecommendation& rec,
                                  const std::atomic<bool>* cancel);

private:
    struct CalibrationSignal;
    struct SimulationResult
    {
        float outputRmsDb = -120.0f, outputPeakDb = -120.0f, bodyGrDb = 0.0f, maxGrDb = 0.0f;
    };
    // One offline run of the recommendation's engine over the whole capture, the output
    // control at `gain`.
    static SimulationResult simulate (const CalibrationSignal& signal, const CompressorPresetRecommendation& rec,
                                      float gain, const std::atomic<bool>* cancel);

    void handOut();

    mutable juce::SpinLock lock;
    std::atomic<bool> captureComplete { false };
    ReservedZeroBuffer midBuffer { (std::size_t) capacityFrames }, sideBuffer { (std::size_t) capacityFrames };
    AcousticFeatures lastFeatures;
    mutable std::mutex featuresMutex;
};
} // namespace ai
