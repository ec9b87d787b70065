#include "JpegPicture.h"

#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {
constexpr double kr601 = 0.299, kb601 = 0.114;
constexpr double kr709 = 0.2126, kb709 = 0.0722;

uint8_t clampFixed (int32_t v)
{
    return (uint8_t) std::clamp ((v + (1 << 15)) >> 16, 0, 255);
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

void JpegPictureWriter::prepareTables (bool bt709, bool fullRange)
{
    if (tablesReady && tablesFor709 == bt709 && tablesFullRange == fullRange)
        return;
    const double kr = bt709 ? kr709 : kr601, kb = bt709 ? kb709 : kb601, kg = 1.0 - kr - kb;
    // Source (y, cb, cr) normalised to [0,1] and [-0.5,0.5] -> RGB -> BT.601 (y, cb, cr).
    const double rCr = 2.0 * (1.0 - kr), bCb = 2.0 * (1.0 - kb);
    const double gCb = -bCb * kb / kg, gCr = -rCr * kr / kg;
    // Y601 = kr601 R + kg601 G + kb601 B with R = y + rCr cr, G = y + gCb cb + gCr cr, B = y + bCb cb.
    const double kg601 = 1.0 - kr601 - kb601;
    const double yCb = kg601 * gCb + kb601 * bCb, yCr = kr601 * rCr + kg601 * gCr;
    // Cb601 = (B - Y601) / (2 (1 - kb601)), Cr601 = (R - Y601) / (2 (1 - kr601)); y cancels.
    const double cbCb = (bCb - yCb) / (2.0 * (1.0 - kb601)), cbCr = -yCr / (2.0 * (1.0 - kb601));
    const double crCb = -yCb / (2.0 * (1.0 - kr601)), crCr = (rCr - yCr) / (2.0 * (1.0 - kr601));

    const double one = 65536.0;
    for (int v = 0; v < 256; ++v)
    {
        const double y = fullRange ? v / 255.0 : (v - 16) / 219.0;
        const double c = fullRange ? (v - 128) / 255.0 : (v - 128) / 224.0;
        yFromY[v] = (int32_t) std::lround (y * 255.0 * one);
        yFromCb[v] = (int32_t) std::lround (yCb * c * 255.0 * one);
        yFromCr[v] = (int32_t) std::lround (yCr * c * 255.0 * one);
        // The 128 offset of the output rides on the Cb (and Cr) table.
        cbFromCb[v] = (int32_t) std::lround ((cbCb * c * 255.0 + 128.0) * one);
        cbFromCr[v] = (int32_t) std::lround (cbCr * c * 255.0 * one);
        crFromCb[v] = (int32_t) std::lround (crCb * c * 255.0 * one);
        crFromCr[v] = (int32_t) std::lround ((crCr * c * 255.0 + 128.0) * one);
    }
    tablesFor709 = bt709;
    tablesFullRange = fullRange;
    tablesReady = true;
}

void JpegPictureWriter::convertSample (const YuvPicture& kind, uint8_t y, uint8_t cb, uint8_t cr, uint8_t& yOut,
                                       uint8_t& cbOut, uint8_t& crOut)
{
    JpegPictureWriter w;
    w.prepareTables (kind.bt709, kind.fullRange);
    yOut = clampFixed (w.yFromY[y] + w.yFromCb[cb] + w.yFromCr[cr]);
    cbOut = clampFixed (w.cbFromCb[cb] + w.cbFromCr[cr]);
    crOut = clampFixed (w.crFromCb[cb] + w.crFromCr[cr]);
}

bool JpegPictureWriter::write (const YuvPicture& p, std::vector<uint8_t>& out, size_t maxBytes)
{
    if (handle == nullptr || p.width < 1 || p.height < 1 || p.plane[0] == nullptr || p.plane[1] == nullptr
        || p.plane[2] == nullptr)
        return false;

    const unsigned char* planes[3] = { p.plane[0], p.plane[1], p.plane[2] };
    int strides[3] = { p.stride[0], p.stride[1], p.stride[2] };
    const int cw = (p.width + 1) / 2, ch = (p.height + 1) / 2;
    if (p.bt709 || ! p.fullRange)
    {
        prepareTables (p.bt709, p.fullRange);
        const size_t ySize = (size_t) p.width * (size_t) p.height, cSize = (size_t) cw * (size_t) ch;
        converted.resize (ySize + 2 * cSize);
        uint8_t* yo = converted.data();
        uint8_t* cbo = yo + ySize;
        uint8_t* cro = cbo + cSize;
        for (int row = 0; row < p.height; ++row)
        {
            const uint8_t* yi = p.plane[0] + (size_t) row * (size_t) p.stride[0];
            const uint8_t* cbi = p.plane[1] + (size_t) (row / 2) * (size_t) p.stride[1];
            const uint8_t* cri = p.plane[2] + (size_t) (row / 2) * (size_t) p.stride[2];
            uint8_t* yr = yo + (size_t) row * (size_t) p.width;
            for (int x = 0; x < p.width; ++x)
            {
                const int32_t c = yFromCb[cbi[x / 2]] + yFromCr[cri[x / 2]];
                yr[x] = clampFixed (yFromY[yi[x]] + c);
            }
        }
        for (int row = 0; row < ch; ++row)
        {
            const uint8_t* cbi = p.plane[1] + (size_t) row * (size_t) p.stride[1];
            const uint8_t* cri = p.plane[2] + (size_t) row * (size_t) p.stride[2];
            uint8_t* cbr = cbo + (size_t) row * (size_t) cw;
            uint8_t* crr = cro + (size_t) row * (size_t) cw;
            for (int x = 0; x < cw; ++x)
            {
                cbr[x] = clampFixed (cbFromCb[cbi[x]] + cbFromCr[cri[x]]);
                crr[x] = clampFixed (crFromCb[cbi[x]] + crFromCr[cri[x]]);
            }
        }
        planes[0] = yo;
        planes[1] = cbo;
        planes[2] = cro;
        strides[0] = p.width;
        strides[1] = strides[2] = cw;
    }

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
