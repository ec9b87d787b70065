// Pictures from peers are untrusted: seeded damage of real JPEGs of every kind the encoder makes
// (truncations, flipped bits, overwritten and moved bytes, headers claiming other sizes) into the
// monitor's decoder. Run under the address sanitizer as well: no crash, no leak, no read past the
// bytes, and nothing over 3840 x 2160 ever decoded.
#include "MonitorPicture.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <algorithm>
#include <random>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes encode (int width, int height, int subsampling, int flags, bool grey)
{
    std::vector<unsigned char> pixels ((std::size_t) width * (std::size_t) height * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            auto* p = &pixels[((std::size_t) y * (std::size_t) width + (std::size_t) x) * 3];
            p[0] = (unsigned char) (x * 7), p[1] = (unsigned char) (y * 5), p[2] = (unsigned char) ((x ^ y) * 3);
        }
    tjhandle handle = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    const int result = tjCompress2 (handle, pixels.data(), width, 0, height, TJPF_RGB, &out, &size,
                                    grey ? TJSAMP_GRAY : subsampling, 80, flags);
    Bytes jpeg;
    if (result == 0)
        jpeg.assign (out, out + size);
    tjFree (out);
    tjDestroy (handle);
    return jpeg;
}

// Offsets of the size fields in the first start-of-frame segment (FF C0..C2), or 0.
std::size_t frameHeaderAt (const Bytes& jpeg)
{
    for (std::size_t i = 2; i + 9 < jpeg.size(); ++i)
        if (jpeg[i] == 0xff && (jpeg[i + 1] == 0xc0 || jpeg[i + 1] == 0xc1 || jpeg[i + 1] == 0xc2))
            return i + 5; // height (2 bytes), then width (2 bytes)
    return 0;
}

void setFrameSize (Bytes& jpeg, int width, int height)
{
    if (const auto at = frameHeaderAt (jpeg))
    {
        jpeg[at] = (std::uint8_t) (height >> 8), jpeg[at + 1] = (std::uint8_t) height;
        jpeg[at + 2] = (std::uint8_t) (width >> 8), jpeg[at + 3] = (std::uint8_t) width;
    }
}

// The decoder sees exactly these bytes, in a block of their own size, so that any read past
// the end is the sanitizer's to see.
juce::Image decode (const Bytes& bytes) { return listen_editor::decodeMonitorPicture (Bytes (bytes)); }

void expectWithinLimits (const juce::Image& picture)
{
    if (picture.isValid())
    {
        EXPECT_LE (picture.getWidth(), listen_editor::maxMonitorPictureWidth);
        EXPECT_LE (picture.getHeight(), listen_editor::maxMonitorPictureHeight);
    }
}

} // namespace

TEST (MonitorPictureFuzz, DamagedPicturesOfEveryKindNeverCrashOrLeak)
{
    struct Kind
    {
        int width, height, subsampling, flags;
        bool grey;
    };
    const std::vector<Kind> kinds {
        { 64, 48, TJSAMP_420, 0, false },
        { 33, 17, TJSAMP_444, 0, false },
        { 40, 40, TJSAMP_422, TJFLAG_PROGRESSIVE, false },
        { 24, 64, TJSAMP_420, 0, true },
        { 320, 180, TJSAMP_420, TJFLAG_PROGRESSIVE, false },
        { 1, 1, TJSAMP_444, 0, false },
    };
    std::mt19937 random (26);
    const auto below = [&] (std::size_t n) { return (std::size_t) std::uniform_int_distribution<std::size_t> (0, n - 1) (random); };
    int decoded = 0, refused = 0;

    for (const auto& kind : kinds)
    {
        const auto good = encode (kind.width, kind.height, kind.subsampling, kind.flags, kind.grey);
        ASSERT_FALSE (good.empty());
        const auto picture = decode (good);
        ASSERT_TRUE (picture.isValid());
        EXPECT_EQ (picture.getWidth(), kind.width);
        EXPECT_EQ (picture.getHeight(), kind.height);

        // Every truncation of the smaller pictures, a spread of them of the larger one.
        const std::size_t step = good.size() > 4000 ? 37 : 1;
        for (std::size_t n = 0; n < good.size(); n += step)
        {
            const auto p = decode (Bytes (good.begin(), good.begin() + (std::ptrdiff_t) n));
            expectWithinLimits (p);
            (p.isValid() ? decoded : refused) += 1;
        }

        for (int round = 0; round < 4000; ++round)
        {
            auto bytes = good;
            switch (round % 5)
            {
                case 0: // flipped bits
                    for (int k = 0; k < 1 + round % 7; ++k)
                        bytes[below (bytes.size())] ^= (std::uint8_t) (1u << below (8));
                    break;
                case 1: // overwritten bytes, markers among them
                    for (int k = 0; k < 1 + round % 5; ++k)
                        bytes[below (bytes.size())] = below (4) == 0 ? 0xff : (std::uint8_t) below (256);
                    break;
                case 2: // a run moved elsewhere
                {
                    const auto from = below (bytes.size());
                    Bytes run (std::min (1 + below (64), bytes.size() - from));
                    std::copy_n (bytes.begin() + (std::ptrdiff_t) from, run.size(), run.begin());
                    bytes.insert (bytes.begin() + (std::ptrdiff_t) below (bytes.size()), run.begin(), run.end());
                    break;
                }
                case 3: // a run cut out
                {
                    const auto from = below (bytes.size());
                    bytes.erase (bytes.begin() + (std::ptrdiff_t) from, bytes.begin() + (std::ptrdiff_t) std::min (bytes.size(), from + 1 + below (64)));
                    break;
                }
                default: // damage, then cut short
                    bytes[below (bytes.size())] = (std::uint8_t) below (256);
                    bytes.resize (1 + below (bytes.size()));
            }
            const auto p = decode (bytes);
            expectWithinLimits (p);
            (p.isValid() ? decoded : refused) += 1;
        }
    }
    // Damage both passes unseen (the format has no check) and is refused.
    EXPECT_GT (decoded, 0);
    EXPECT_GT (refused, 0);
}

TEST (MonitorPictureFuzz, HeadersClaimingHugeOrEmptySizesAreRefusedBeforeAnyPixel)
{
    const auto good = encode (64, 48, TJSAMP_420, 0, false);
    ASSERT_NE (frameHeaderAt (good), 0u);
    struct Claim
    {
        int width, height;
        bool shown;
    };
    // Refused by the header alone: the data behind it is a 64 x 48 picture's.
    for (const auto& claim : std::vector<Claim> { { 3841, 16, false }, { 16, 2161, false }, { 65535, 65535, false }, { 0, 48, false }, { 64, 0, false }, { 3840, 2160, true } })
    {
        auto bytes = good;
        setFrameSize (bytes, claim.width, claim.height);
        const auto p = decode (bytes);
        expectWithinLimits (p);
        if (! claim.shown)
        {
            EXPECT_FALSE (p.isValid()) << claim.width << " x " << claim.height;
        }
    }

    // A picture at the limit itself decodes.
    const auto largest = encode (3840, 2160, TJSAMP_420, 0, false);
    const auto p = decode (largest);
    ASSERT_TRUE (p.isValid());
    EXPECT_EQ (p.getWidth(), 3840);

    // Bytes that are no picture at all, and an empty or huge buffer.
    std::mt19937 random (2160);
    for (int round = 0; round < 2000; ++round)
    {
        Bytes bytes (1 + (std::size_t) (random() % 512));
        for (auto& b : bytes)
            b = (std::uint8_t) random();
        if (round % 2 == 0 && bytes.size() >= 2)
            bytes[0] = 0xff, bytes[1] = 0xd8;
        EXPECT_FALSE (decode (bytes).isValid());
    }
    EXPECT_FALSE (decode ({}).isValid());
    EXPECT_FALSE (listen_editor::decodeMonitorPicture (Bytes ((std::size_t) 64 * 1024 * 1024 + 1, 0xff)).isValid());
}
