// The four engines, held by value; the plug-in processor reaches them directly.
#pragma once

#include "BbdEngine.h"
#include "DiffusedEngine.h"
#include "ModernEngine.h"
#include "TapeEngine.h"

namespace dsp {

struct DelayProcessor
{
    double sampleRate = 48000.0;
    dsp_engines::ModernEngine modern;
    dsp_engines::TapeEngine tape;
    dsp_engines::BbdEngine bbd;
    dsp_engines::DiffusedEngine diffused;
};

} // namespace dsp
