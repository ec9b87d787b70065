// The 30 Hz frame, its meter hold and the video frames it carries, on the test's clock.
#include "EditorTestSupport.h"

#include "MonitorPicture.h"

#include <chrono>
#include <thread>

using namespace editor_test;

namespace {

// Encodes a solid-colour picture entirely in memory. The returned vector copies the bytes, because
// data points into the stream's own buffer, which goes when the function ends.
std::vector<std::uint8_t> jpegOf (int width, int height, juce::Colour colour)
{
    juce::Image image (juce::Image::RGB, width, height, true);
    image.clear (image.getBounds(), colour);
    juce::MemoryOutputStream out;
    juce::JPEGImageFormat format;
    format.writeImageToStream (image, out);
    auto* data = static_cast<const std::uint8_t*> (out.getData());
    return { data, data + out.getDataSize() };
}

class Frames : public EditorTest
{
protected:
    // Silence but for one sample at index 10 in each channel, so the block's peak equals the level
    // while its average stays far lower. A meter that answers with the level is therefore reading
    // peaks.
    void blockAt (float level)
    {
        juce::AudioBuffer<float> buffer (2, 512);
        buffer.clear();
        for (int c = 0; c < 2; ++c)
            buffer.setSample (c, 10, level);
        juce::MidiBuffer midi;
        processor->processBlock (buffer, midi);
    }

    // The idle stream thread clears what peers sent every 100 ms, each clear starting a new
    // session epoch: a frame the next tick must carry is stored just after a clear.
    template <typename Store>
    void storeAfterIdleClear (Store&& store)
    {
        auto& sender = processor->getSender();
        // Waits up to about two seconds for the epoch to change, which marks a clear, then stores
        // at once, leaving most of the 100 ms until the next one. It sleeps instead of pumping
        // messages, so the editor's own timer cannot run here and take the frame before tick()
        // does.
        const auto epoch = sender.getSessionEpoch();
        for (int i = 0; i < 2000 && sender.getSessionEpoch() == epoch; ++i)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
        store (sender);
    }

    // Sets the clock before running the callback, since the editor reads the time through the
    // function open() gave it. The value stays in clockMs, so a later time can be written relative
    // to the last tick.
    juce::var tick (double atMs)
    {
        clockMs = atMs;
        editor->timerCallback();
        return editor->getLastFrame();
    }
};

} // namespace

TEST_F (Frames, NoneBeforeInitializeThenStateAndMeterEveryTick)
{
    // Made and prepared by hand because open() builds a processor only when there is none, and
    // does not prepare it for playing.
    makeProcessor();
    processor->setRateAndBufferSizeDetails (48000.0, 512);
    processor->prepareToPlay (48000.0, 512);
    open();
    EXPECT_TRUE (tick (1000.0).isVoid());

    call ("initialize");
    auto frame = tick (1033.0);
    ASSERT_TRUE (frame.isObject());
    EXPECT_TRUE (frame["stream"].isObject());
    EXPECT_FALSE (frame.getDynamicObject()->hasProperty ("videoFrames"));
    EXPECT_EQ ((double) frame["meter"]["time"], 1033.0);
    // -100 is the value a meter shows when nothing has been heard.
    for (const auto* m : { "input", "output", "studioMic" })
        EXPECT_EQ ((double) frame["meter"][m], -100.0) << m;

    blockAt (0.5f);
    frame = tick (1066.0);
    EXPECT_NEAR ((double) frame["meter"]["input"], 20.0 * std::log10 (0.5), 0.01);
    // Half of full scale is 20 * log10 (0.5), about -6.02 dB. The tick at 1066 picks the peak up;
    // it is still shown 149 ms later and gone at exactly 150 ms, so the hold excludes its last
    // millisecond.
    EXPECT_NEAR ((double) tick (1066.0 + 149.0)["meter"]["input"], 20.0 * std::log10 (0.5), 0.01);
    EXPECT_EQ ((double) tick (1066.0 + 150.0)["meter"]["input"], -100.0);
}

TEST_F (Frames, EachListenerCameraFrameArrivesOnce)
{
    open();
    call ("initialize");
    auto& sender = processor->getSender();
    const auto jpeg = jpegOf (64, 48, juce::Colours::red);
    storeAfterIdleClear ([&] (auto& s) { s.storePeerVideoFrame (3, jpeg, 64, 48, juce::Time::getMillisecondCounterHiRes()); });

    auto frame = tick (2000.0);
    ASSERT_TRUE (frame["videoFrames"].isObject());
    ASSERT_TRUE (frame["videoFrames"]["studio"].isObject());
    // The studio object is present even when empty, so the page can index both groups whenever
    // videoFrames exists.
    EXPECT_EQ (frame["videoFrames"]["studio"].getDynamicObject()->getProperties().size(), 0);
    const auto url = frame["videoFrames"]["peers"]["3"].toString();
    ASSERT_TRUE (url.startsWith ("data:image/jpeg;base64,"));
    juce::MemoryOutputStream decoded;
    ASSERT_TRUE (juce::Base64::convertFromBase64 (decoded, url.fromFirstOccurrenceOf (",", false, false)));
    EXPECT_EQ (decoded.getDataSize(), jpeg.size());
    EXPECT_EQ (std::memcmp (decoded.getData(), jpeg.data(), jpeg.size()), 0);

    // The same frame is not sent again; the next one is, also when it is the first of a slot
    // made again after the idle session cleared the old one.
    EXPECT_FALSE (tick (2033.0).getDynamicObject()->hasProperty ("videoFrames"));
    const auto blue = jpegOf (64, 48, juce::Colours::blue);
    // Uses peer 3 again after another clear. A check for new pictures that only compared a counter
    // kept from the old slot could take this one for the picture already sent.
    storeAfterIdleClear ([&] (auto& s) { s.storePeerVideoFrame (3, blue, 64, 48, juce::Time::getMillisecondCounterHiRes()); });
    frame = tick (2066.0);
    ASSERT_TRUE (frame["videoFrames"]["peers"].isObject());
    EXPECT_TRUE (frame["videoFrames"]["peers"].getDynamicObject()->hasProperty ("3"));

    // Studio tracks only in the receive role.
    sender.storeStudioFrame (2, jpeg, 64, 48, juce::Time::getMillisecondCounterHiRes());
    EXPECT_FALSE (tick (2100.0).getDynamicObject()->hasProperty ("videoFrames"));
    // The role change resets the session's receive state on its own thread: let it settle.
    processor->setStreamRole (1);
    // Pumped before the store, not after it: the editor's timer runs inside pumpMessages() and
    // would put the picture into a frame the test never reads.
    pumpMessages (200);
    storeAfterIdleClear ([&] (auto& s) { s.storeStudioFrame (2, jpeg, 64, 48, juce::Time::getMillisecondCounterHiRes()); });
    frame = tick (2133.0);
    ASSERT_TRUE (frame["videoFrames"].isObject());
    EXPECT_TRUE (frame["videoFrames"]["studio"].getDynamicObject()->hasProperty ("2"));
    EXPECT_EQ (frame["videoFrames"]["peers"].getDynamicObject()->getProperties().size(), 0);
}

TEST_F (Frames, ResizeByTheUserIsSavedAfterAPause)
{
    open();
    call ("initialize");
    editor->setSize (1650, 800);
    // The scale follows the height here: 800 / 700 is about 1.143.
    EXPECT_NEAR ((double) editor->getUiConfig()["scale"], 800.0 / 700.0, 1e-4);
    const auto file = prefsDir.getChildFile ("Tovel Listen.json");
    tick (clockMs + 179.0);
    EXPECT_FALSE (file.existsAsFile());
    // tick() has moved clockMs, so this is 181 ms after the resize, not 2 ms: the resize is at
    // 1000, the ticks at 1179 and 1181. The file has to appear between those two.
    tick (clockMs + 2.0);
    ASSERT_TRUE (file.existsAsFile());
    EXPECT_NEAR ((double) parse (file.loadFileAsString())["scale"], 800.0 / 700.0, 1e-4);
}

TEST (MonitorPicture, UntrustedJpegsGiveNoPicture)
{
    juce::ScopedJuceInitialiser_GUI gui;
    const auto good = jpegOf (320, 180, juce::Colours::green);
    const auto picture = listen_editor::decodeMonitorPicture (good);
    ASSERT_TRUE (picture.isValid());
    EXPECT_EQ (picture.getWidth(), 320);
    // The named green has a green value of 128. JPEG is lossy, so the test asks for more than 100
    // and not for the exact value.
    EXPECT_EQ (picture.getPixelAt (10, 10).getGreen() > 100, true);

    EXPECT_EQ (listen_editor::decodeMonitorPicture (jpegOf (1920, 1080, juce::Colours::green)).getWidth(), 1920);
    EXPECT_FALSE (listen_editor::decodeMonitorPicture ({}).isValid());
    // The first half of a good picture: a valid header with the data broken off must give no
    // picture, not a partly filled one.
    EXPECT_FALSE (listen_editor::decodeMonitorPicture ({ good.begin(), good.begin() + (std::ptrdiff_t) good.size() / 2 }).isValid());
    EXPECT_FALSE (listen_editor::decodeMonitorPicture (jpegOf (3841, 16, juce::Colours::black)).isValid());

    // Mutated bytes (seeded): never a crash; whatever decodes stays within the limits.
    juce::Random random (26);
    for (int round = 0; round < 300; ++round)
    {
        auto bytes = good;
        // Up to eight bytes change in each round, always starting from the good picture, so damage
        // does not pile up. The fixed seed repeats the same 300 inputs on every run.
        for (int n = 0; n < 8; ++n)
            bytes[(std::size_t) random.nextInt ((int) bytes.size())] = (std::uint8_t) random.nextInt (256);
        const auto p = listen_editor::decodeMonitorPicture (bytes);
        if (p.isValid())
        {
            EXPECT_LE (p.getWidth(), listen_editor::maxMonitorPictureWidth);
        }
    }
}

TEST (MonitorPicture, DataUrlsAreTheFrameworksBase64)
{
    juce::Random random (200);
    // Sizes 0 to 7 meet each remainder of division by three, which decides the padding: none, two
    // signs or one. Size 0 must give the bare prefix.
    for (const std::size_t size : { 0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 1000u, 200u * 1024u + 1u })
    {
        std::vector<std::uint8_t> bytes (size);
        for (auto& b : bytes)
            b = (std::uint8_t) random.nextInt (256);
        EXPECT_EQ (listen_editor::jpegDataUrl (bytes), "data:image/jpeg;base64," + juce::Base64::toBase64 (bytes.data(), bytes.size())) << size;
    }
}
