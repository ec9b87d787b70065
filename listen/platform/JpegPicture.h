// Decoded 4:2:0 pictures as JFIF JPEG (libjpeg-turbo). JFIF means full-range BT.601, so a
// picture in another matrix or in video range is converted plane by plane first, never copied.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct YuvPicture
{
    const uint8_t* plane[3] {};
    int stride[3] {};
    int width = 0, height = 0;
    bool bt709 = true; // else BT.601
    bool fullRange = false;
};

class JpegPictureWriter
{
public:
    static constexpr int quality = 88;

    JpegPictureWriter();
    ~JpegPictureWriter();
    JpegPictureWriter (const JpegPictureWriter&) = delete;
    JpegPictureWriter& operator= (const JpegPictureWriter&) = delete;

    // Replaces `out` only on success, when the JPEG takes 1 to maxBytes bytes.
    bool write (const YuvPicture& picture, std::vector<uint8_t>& out, size_t maxBytes);

    // The full-range BT.601 values of one video-range BT.709 (or other) sample, for tests.
    static void convertSample (const YuvPicture& kind, uint8_t y, uint8_t cb, uint8_t cr, uint8_t& yOut,
                               uint8_t& cbOut, uint8_t& crOut);

private:
    // Fixed point, 16 fractional bits, of the source kind's conversion to JFIF.
    struct Coefficients
    {
        int32_t yOffset = 0, yY = 0, yCb = 0, yCr = 0, cbCb = 0, cbCr = 0, crCb = 0, crCr = 0;
    };
    static Coefficients coefficientsFor (bool bt709, bool fullRange);

    void* handle = nullptr;
    unsigned char* buffer = nullptr;
    size_t bufferSize = 0;
    std::vector<uint8_t> converted;
    std::vector<int32_t> lumaFromChroma; // one row: each chroma sample's share of the two luma samples beside it
};
