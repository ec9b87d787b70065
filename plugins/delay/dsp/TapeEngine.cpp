#include "TapeEngine.h"

#include <algorithm>
#include <cmath>

namespace dsp_engines {

void TapeEngine::reset()
{
    resetCommon();
    dcOutL = dcOutR = dcInL = dcInR = 0.0f;
    wowPhase = flutterPhase = 0.0f;
}


} // namespace dsp_engines
