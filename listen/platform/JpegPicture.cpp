/*
 * Turns a decoded 4:2:0 picture into a JPEG in memory. A picture that is already full-range BT.601
 * is compressed straight from the caller's planes; any other is first rewritten into scratch
 * planes with integer arithmetic, using coefficients worked out from its matrix and range. The
 * compressor handle, scratch planes and JPEG buffer belong to the writer and are reused between
 * calls, so one writer must not serve two threads at once. The caller's vector is filled as the
 * last step, once the JPEG's size is known to fit.
 */
#include "JpegPicture.h"

#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {
constexpr double kr601 = 0.299, kb601 = 0.114;
constexpr double kr709 = 0.2126, kb709 = 0.0722;
constexpr int32_t half = 1 << 15;

// Needed because the matrix can leave the byte range: video-range luma 0 with neutral chroma comes
// out as -19 and must become 0, not wrap to 237.
inline uint8_t clamp8 (int32_t v)
{
    return (uint8_t) std::min (std::max (v, 0), 255);
}
} // namespace

JpegPictureWriter::JpegPictureWriter() : handle (tjInitCompress()) {}

JpegPictureWriter::~JpegPictureWriter()
{
    if (buffer != nullptr)
        tjFree (buffer);
    if (handle != nullptr)
        tjDestroy (handle);
}

JpegPictureWriter::Coefficients JpegPictureWriter::coefficientsFor (bool bt709, bool fullRange)
{
    const double kr = bt709 ? kr709 : kr601, kb = bt709 ? kb709 : kb601, kg = 1.0 - kr - kb;
    // Source (y, cb, cr) normalised to [0,1] and [-0.5,0.5] -> RGB -> BT.601 (y, cb, cr).
    const double rCr = 2.0 * (1.0 - kr), bCb = 2.0 * (1.0 - kb);
    const double gCb = -bCb * kb / kg, gCr = -rCr * kr / kg;
    // Y601 = kr601 R + kg601 G + kb601 B with R = y + rCr cr, G = y + gCb cb + gCr cr, B = y + bCb cb.
    const double kg601 = 1.0 - kr601 - kb601;
    // Luma has weight 1 in the result whatever the source matrix, so yY carries the range scale
    // alone. For a BT.601 source these two terms cancel to zero and the chroma terms below become
    // the identity.
    const double yCb = kg601 * gCb + kb601 * bCb, yCr = kr601 * rCr + kg601 * gCr;
    // Cb601 = (B - Y601) / (2 (1 - kb601)), Cr601 = (R - Y601) / (2 (1 - kr601)); y cancels.
    const double cbCb = (bCb - yCb) / (2.0 * (1.0 - kb601)), cbCr = -yCr / (2.0 * (1.0 - kb601));
    const double crCb = -yCb / (2.0 * (1.0 - kr601)), crCr = (rCr - yCr) / (2.0 * (1.0 - kr601));
    // Video range spans 219 luma and 224 chroma steps, full range 255.
    const double ys = fullRange ? 1.0 : 255.0 / 219.0, cs = fullRange ? 1.0 : 255.0 / 224.0;
    // Rounded to 16 fractional bits: the video-range luma gain 255/219 becomes 76309. Luma 235
    // then gives (219 * 76309 + half) >> 16 = 255, and luma 16 gives 0.
    auto fixed = [] (double v) { return (int32_t) std::lround (v * 65536.0); };
    Coefficients k;
    k.yOffset = fullRange ? 0 : 16;
    k.yY = fixed (ys);
    k.yCb = fixed (yCb * cs);
    k.yCr = fixed (yCr * cs);
    k.cbCb = fixed (cbCb * cs);
    k.cbCr = fixed (cbCr * cs);
    k.crCb = fixed (crCb * cs);
    k.crCr = fixed (crCr * cs);
    return k;
}

void JpegPictureWriter::convertSample (const YuvPicture& kind, uint8_t y, uint8_t cb, uint8_t cr, uint8_t& yOut,
                                       uint8_t& cbOut, uint8_t& crOut)
{
    // The same arithmetic as the loops in write, for one sample. A change to the rounding or
    // offsets there has to be made here too, or the two stop agreeing.
    const auto k = coefficientsFor (kind.bt709, kind.fullRange);
    const int32_t b = cb - 128, r = cr - 128;
    yOut = clamp8 ((k.yY * (y - k.yOffset) + k.yCb * b + k.yCr * r + half) >> 16);
    cbOut = clamp8 ((k.cbCb * b + k.cbCr * r + (128 << 16) + half) >> 16);
    crOut = clamp8 ((k.crCb * b + k.crCr * r + (128 << 16) + half) >> 16);
}

bool JpegPictureWriter::write (const YuvPicture& p, std::vector<uint8_t>& out, size_t maxBytes)
{
    if (handle == nullptr || p.width < 1 || p.height < 1 || p.plane[0] == nullptr || p.plane[1] == nullptr
        || p.plane[2] == nullptr)
        return false;

    const unsigned char* planes[3] = { p.plane[0], p.plane[1], p.plane[2] };
    int strides[3] = { p.stride[0], p.stride[1], p.stride[2] };
    // Chroma sizes round up, so an odd edge keeps its chroma sample: 5x5 luma has 3x3 chroma.
    const int cw = (p.width + 1) / 2, ch = (p.height + 1) / 2;
    // For full-range BT.601 the conversion would be the identity, so the source planes are used as
    // they are.
    if (p.bt709 || ! p.fullRange)
    {
        const auto k = coefficientsFor (p.bt709, p.fullRange);
        const int width = p.width;
        const size_t ySize = (size_t) p.width * (size_t) p.height, cSize = (size_t) cw * (size_t) ch;
        converted.resize (ySize + 2 * cSize);
        // Two entries per chroma sample, so an odd width has one spare: width 5 fills 6 entries
        // and the luma loop reads 5.
        lumaFromChroma.resize ((size_t) cw * 2);
        uint8_t* yo = converted.data();
        uint8_t* cbo = yo + ySize;
        uint8_t* cro = cbo + cSize;
        // Plain loops over arrays, so the compiler can run them several samples at a time.
        for (int row = 0; row < ch; ++row)
        {
            const uint8_t* __restrict cbi = p.plane[1] + (size_t) row * (size_t) p.stride[1];
            const uint8_t* __restrict cri = p.plane[2] + (size_t) row * (size_t) p.stride[2];
            uint8_t* __restrict cbr = cbo + (size_t) row * (size_t) cw;
            uint8_t* __restrict crr = cro + (size_t) row * (size_t) cw;
            int32_t* __restrict share = lumaFromChroma.data();
            for (int x = 0; x < cw; ++x)
            {
                const int32_t b = cbi[x] - 128, r = cri[x] - 128;
                cbr[x] = clamp8 ((k.cbCb * b + k.cbCr * r + (128 << 16) + half) >> 16);
                crr[x] = clamp8 ((k.crCb * b + k.crCr * r + (128 << 16) + half) >> 16);
                // The rounding half and the luma offset are folded in here, leaving one multiply
                // and one add per luma sample.
                const int32_t s = k.yCb * b + k.yCr * r + half - k.yY * k.yOffset;
                share[2 * x] = s;
                share[2 * x + 1] = s;
            }
            // Each chroma row serves two luma rows; the second test drops the missing one when the
            // height is odd.
            for (int sub = 0; sub < 2 && 2 * row + sub < p.height; ++sub)
            {
                const int y = 2 * row + sub;
                const uint8_t* __restrict yi = p.plane[0] + (size_t) y * (size_t) p.stride[0];
                uint8_t* __restrict yr = yo + (size_t) y * (size_t) p.width;
                const int32_t gain = k.yY;
                for (int x = 0; x < width; ++x) // width in a local: the stores could alias p's fields
                    yr[x] = clamp8 ((gain * yi[x] + share[x]) >> 16);
            }
        }
        planes[0] = yo;
        planes[1] = cbo;
        planes[2] = cro;
        strides[0] = p.width;
        strides[1] = strides[2] = cw;
    }

    // The worst-case size for these dimensions. TJFLAG_NOREALLOC forbids the library to grow the
    // buffer, so it must be this large beforehand.
    const unsigned long need = tjBufSize (p.width, p.height, TJSAMP_420);
    if (buffer == nullptr || bufferSize < need)
    {
        if (buffer != nullptr)
            tjFree (buffer);
        buffer = tjAlloc ((int) need);
        bufferSize = buffer != nullptr ? need : 0;
        if (buffer == nullptr)
            return false;
    }
    // Holds the buffer's capacity going in and the JPEG's length coming out.
    unsigned long size = bufferSize;
    if (tjCompressFromYUVPlanes (handle, planes, p.width, strides, p.height, TJSAMP_420, &buffer, &size, quality,
                                 TJFLAG_NOREALLOC)
        != 0)
        return false;
    if (size < 1 || size > maxBytes)
        return false;
    out.assign (buffer, buffer + size);
    return true;
}
