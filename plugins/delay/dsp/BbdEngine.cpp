#include "BbdEngine.h"

#include <algorithm>

namespace dsp_engines {


} // namespace dsp_engines
