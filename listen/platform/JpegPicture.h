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
    void prepareTables (bool bt709, bool fullRange);

    void* handle = nullptr;
    unsigned char* buffer = nullptr;
    size_t bufferSize = 0;
    std::vector<uint8_t> converted;
    bool tablesFor709 = false, tablesFullRange = false, tablesReady = false;
    // Fixed point, 16 fractional bits: output = sum of the input's three table entries.
    int32_t yFromY[256], yFromCb[256], yFromCr[256], cbFromCb[256], cbFromCr[256], crFromCb[256], crFromCr[256];
};
