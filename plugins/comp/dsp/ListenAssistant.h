// The listening assistant: from one capture, a source type, one calibrated candidate per
// engine tried, the best of them and a Chinese explanation. Runs off the audio and message
// threads and stops early when its cancel flag is set.
#pragma once

#include "AcousticFeatureExtractor.h"
#include "CompressorPresetRecommendation.h"

#include <atomic>
#include <future>
#include <memory>
#include <vector>

namespace ai {
struct ListenOptions
{
    float targetGrDb = 0.0f; // body gain reduction in dB; 0 = automatic depth
    int engine = -1; // -1 = choose; 0 VOX, 1 VCA, 2 FET, 3 Opto = this engine only
};

struct ListenResult
{
    AcousticFeatures features;
    CompressorPresetRecommendation recommendation;
    std::vector<CompressorPresetRecommendation> candidates; // in the order tried
    juce::String summary;
    bool ok = false;
};

class ListenAssistant
{
public:
    // `sourceHint` is accepted for the caller's bookkeeping; the type used is always the one
    // measured from the capture.
    static ListenResult analyse (const ListenCapture& capture, bool voxSmooth, AcousticSourceType sourceHint,
                                 const std::atomic<bool>* cancel, ListenOptions options);

    // One analysis as a task of its own; the task keeps the capture and the flag alive, so
    // the caller may drop its references meanwhile. The result, or any exception, comes back
    // through the future.
    static std::future<ListenResult> start (std::shared_ptr<const ListenCapture> capture, bool voxSmooth,
                                            AcousticSourceType sourceHint, std::shared_ptr<const std::atomic<bool>> cancel,
                                            ListenOptions options);
};
} // namespace ai
