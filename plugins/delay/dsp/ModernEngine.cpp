/*
 * Renders one stereo frame of the clean delay: both echoes are read, each passes its side's
 * high-pass and then its low-pass, and the filtered pair becomes the output and goes to feed with
 * the input.
 */
#include "ModernEngine.h"

namespace dsp_engines {

void ModernEngine::processStereoSample (float inL, float inR, float& outL, float& outR,
                                        const EngineProcessContext& c)
{
    trackCorner (c.lowCut, lastLowCut, 0.1f, 0);
    trackCorner (c.highCut, lastHighCut, 0.1f, 2);

    const float xL = readEcho (left, c.delayL);
    const float xR = readEcho (right, c.delayR);
    const float wetL = (float) filters[2].processSample ((float) filters[0].processSample (xL));
    const float wetR = (float) filters[3].processSample ((float) filters[1].processSample (xR));
    outL = wetL;
    outR = wetR;
    feed (wetL, wetR, inL, inR, c);
}

} // namespace dsp_engines
