#include "BbdEngine.h"

#include <algorithm>

namespace dsp_engines {

void BbdEngine::processStereoSample (float inL, float inR, float& outL, float& outR,
                                     const EngineProcessContext& c)
{
    const float h = std::clamp (c.highCut, 1000.0f, 20000.0f);
    trackCorner (h, lastHighCut, 0.5f, 0);
    trackCorner (c.lowCut, lastLowCut, 0.1f, 2);

    const float xL = (float) filters[2].processSample ((float) filters[0].processSample (readEcho (left, c.delayL)));
    const float xR = (float) filters[3].processSample ((float) filters[1].processSample (readEcho (right, c.delayR)));

    const float w = c.engineValue1 * 0.01f;
    const float yL = shape (xL, w);
    const float yR = shape (xR, w);
    outL = yL;
    outR = yR;
    feed (yL, yR, inL, inR, c);
}

} // namespace dsp_engines
