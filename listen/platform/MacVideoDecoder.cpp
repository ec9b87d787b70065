#include "MacVideoDecoder.h"

struct MacVideoDecoder::Impl
{
};

MacVideoDecoder::MacVideoDecoder() = default;
MacVideoDecoder::~MacVideoDecoder() = default;

bool MacVideoDecoder::decodeH264Frame (bool, const uint8_t*, size_t, std::vector<uint8_t>& jpegOut, int& widthOut,
                                       int& heightOut)
{
    jpegOut.clear();
    widthOut = 0;
    heightOut = 0;
    return false; // nothing decodes without a backend
}

bool MacVideoDecoder::needsKeyframe() const
{
    return true;
}
