#include "MonitorPicture.h"

#include <openssl/evp.h>
#include <turbojpeg.h>

#include <cstring>

namespace listen_editor {

juce::Image decodeMonitorPicture (const std::vector<std::uint8_t>& jpeg)
{
    if (jpeg.empty() || jpeg.size() > (std::size_t) 64 * 1024 * 1024)
        return {};

    tjhandle handle = tjInitDecompress();
    if (handle == nullptr)
        return {};

    juce::Image image;
    int width = 0, height = 0, subsampling = 0, colourspace = 0;
    if (tjDecompressHeader3 (handle, jpeg.data(), (unsigned long) jpeg.size(), &width, &height, &subsampling,
                             &colourspace)
            == 0
        && width > 0 && height > 0 && width <= maxMonitorPictureWidth && height <= maxMonitorPictureHeight)
    {
        juce::Image decoded (juce::Image::ARGB, width, height, false);
        {
            juce::Image::BitmapData bitmap (decoded, juce::Image::BitmapData::writeOnly);
            // BGRA is the byte order of the framework's ARGB pixels on this platform.
            // A truncated or damaged stream ends in a warning: not a picture to show.
            if (tjDecompress2 (handle, jpeg.data(), (unsigned long) jpeg.size(), bitmap.data, width,
                               bitmap.lineStride, height, TJPF_BGRA, TJFLAG_ACCURATEDCT)
                == 0)
                image = decoded;
        }
    }
    tjDestroy (handle);
    return image;
}

juce::String jpegDataUrl (const std::vector<std::uint8_t>& jpeg)
{
    static constexpr char prefix[] = "data:image/jpeg;base64,";
    constexpr std::size_t prefixLength = sizeof (prefix) - 1;
    // EVP_EncodeBlock takes an int count; pictures are far below that (the session holds frames
    // of at most a few megabytes).
    if (jpeg.size() > (std::size_t) 1 << 30)
        return {};
    std::vector<char> url (prefixLength + 4 * ((jpeg.size() + 2) / 3) + 1);
    std::memcpy (url.data(), prefix, prefixLength);
    const int written = EVP_EncodeBlock (reinterpret_cast<unsigned char*> (url.data() + prefixLength), jpeg.data(), (int) jpeg.size());
    return juce::String::fromUTF8 (url.data(), (int) prefixLength + written);
}

} // namespace listen_editor
