// Voice banks, click tones and the phrase player, on the engine itself.
#include "CueTestRig.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Copies the embedded bytes into a vector the caller owns, so a test can damage its copy without
// touching the built-in data. The lookup reports the length through size.
std::vector<uint8_t> resource (const char* name)
{
    int size = 0;
    const auto* data = CueVoices::getNamedResource (name, size);
    return std::vector<uint8_t> (data, data + size);
}

// Reads four bytes in the machine's own byte order; memcpy keeps this valid at an offset that
// isn't aligned. There is no bounds check, so callers must first know that at + 4 lies within b.
uint32_t u32 (const std::vector<uint8_t>& b, size_t at)
{
    uint32_t v;
    std::memcpy (&v, b.data() + at, 4);
    return v;
}

cue::Position playingAt (int64_t samples, double bpm = 120)
{
    cue::Position p;
    p.playing = true;
    p.bpm = bpm;
    p.samples = samples;
    // Quarter notes elapsed, tied to a fixed 48 kHz: at 120 bpm, sample 24000 gives ppq 1. A test
    // using another engine rate would get a ppq that disagrees with its samples.
    p.ppq = samples * bpm / (48000.0 * 60.0);
    return p;
}

} // namespace

TEST (CueBanks, EmbeddedBanksHaveTheLayoutAndTiming)
{
    for (const char* name : { "alto_bank", "tenor_bank" })
    {
        SCOPED_TRACE (name);
        const auto b = resource (name);
        // 12 header bytes plus 148 four-byte offsets make 604. This must be an ASSERT, since the
        // u32 reads below go as far as byte 603.
        ASSERT_GE (b.size(), 604u);
        EXPECT_EQ (std::memcmp (b.data(), "CUE2", 4), 0);
        EXPECT_EQ (u32 (b, 4), 24000u);
        EXPECT_EQ (u32 (b, 8), 147u);
        EXPECT_EQ (u32 (b, 12), 0u);
        // Offset 147 ends the last clip. Offsets count 16-bit samples from the end of the table,
        // hence times 2 plus 604.
        EXPECT_EQ ((size_t) u32 (b, 12 + 4 * 147) * 2 + 604, b.size()); // nothing after the last clip
        const auto bank = cue::Engine::bank (b.data(), b.size());
        for (int n = 0; n < 100; ++n)
        {
            const double seconds = bank[(size_t) n].length / 24000.0;
            EXPECT_GE (seconds, 0.12) << n;
            EXPECT_LE (seconds, 0.75) << n;
        }
        // These indices lie between the numbers and the change words, and each holds exactly 16
        // samples, too short to be heard as speech.
        for (int i = 100; i < 137; ++i)
            EXPECT_EQ (bank[(size_t) i].length, 16) << i;
        for (int a = 1; a <= 5; ++a)
        {
            // Each change word a has two recordings: a = 1 uses clips 137 and 142, a = 5 uses 141
            // and 146, the last of the 147.
            const double full = bank[(size_t) 136 + a].length / 24000.0, brief = bank[(size_t) 141 + a].length / 24000.0;
            EXPECT_GE (full, 0.9) << a;
            EXPECT_LE (full, 1.2) << a;
            EXPECT_GE (brief, 0.4) << a;
            EXPECT_LE (brief, 0.6) << a;
            float peak = 0;
            for (int j = 0; j < bank[(size_t) 136 + a].length; ++j)
                peak = std::max (peak, std::abs (bank[(size_t) 136 + a].read (j)));
            EXPECT_GT (peak, 0.3f) << a; // speech, not silence
        }
    }
    const auto pt = resource ("pt_bank");
    // A 24-byte header and 1135 samples of 16 bits, 2294 bytes in all. The offsets checked below
    // split them into tones of 568 and 567 samples.
    ASSERT_EQ (pt.size(), 24u + 2 * 1135);
    EXPECT_EQ (std::memcmp (pt.data(), "PT01", 4), 0);
    EXPECT_EQ (u32 (pt, 4), 48000u);
    EXPECT_EQ (u32 (pt, 8), 2u);
    EXPECT_EQ (u32 (pt, 16), 568u);
    EXPECT_EQ (u32 (pt, 20), 1135u);
    EXPECT_EQ (std::string (CueVoices::getNamedResourceOriginalFilename ("alto_bank")), "alto.bank");
    int size = 1;
    EXPECT_EQ (CueVoices::getNamedResource ("nothing", size), nullptr);
}

TEST (CueBanks, ABankThatDoesNotAddUpStaysSilent)
{
    auto female = resource ("alto_bank");
    const auto male = resource ("tenor_bank");
    struct Case
    {
        const char* name;
        std::function<void (std::vector<uint8_t>&)> damage;
    };
    // Entry i of the offset table sits at byte 12 + 4 * i. Copying entry 5 over entry 6 leaves
    // clip 5 with no length, and 600 bytes stops just short of the final offset.
    const Case cases[] {
        { "start equals end", [] (std::vector<uint8_t>& b) { std::memcpy (b.data() + 12 + 4 * 6, b.data() + 12 + 4 * 5, 4); } },
        { "end past the data", [] (std::vector<uint8_t>& b) { const uint32_t v = 0x7fffffff; std::memcpy (b.data() + 12 + 4 * 147, &v, 4); } },
        { "wrong rate", [] (std::vector<uint8_t>& b) { const uint32_t v = 22050; std::memcpy (b.data() + 4, &v, 4); } },
        { "cut short", [] (std::vector<uint8_t>& b) { b.resize (b.size() / 2); } },
        { "header only", [] (std::vector<uint8_t>& b) { b.resize (600); } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A fresh copy for each case, so the damage never adds up.
        auto broken = female;
        c.damage (broken);
        const auto bank = cue::Engine::bank (broken.data(), broken.size());
        // One bad entry empties the whole bank, not just the clip it belongs to.
        for (const auto& clip : bank)
            ASSERT_EQ (clip.length, 0);

        for (int speaker = 0; speaker < 2; ++speaker)
        {
            auto engine = std::make_unique<cue::Engine>();
            engine->prepare (48000);
            // The broken bank goes to speaker 0 and the intact one to speaker 1, which shows that
            // rejecting one leaves the other usable.
            engine->loadBanks (broken.data(), broken.size(), male.data(), male.size());
            cue::Settings s;
            // With the click off, any peak in the output can only come from the voice.
            s.click = false;
            s.voiceDb = 0;
            s.speaker = speaker;
            std::vector<float> left (48000, 0.0f);
            engine->begin (s, cue::Source::host, playingAt (0));
            engine->render (left.data(), nullptr, (int) left.size());
            const float peak = cue_test::peakIn (left, 0, 48000);
            if (speaker == 0)
                EXPECT_EQ (peak, 0.0f); // the broken female voice says nothing
            else
                EXPECT_GT (peak, 0.05f); // the male voice still speaks
        }
    }
}

// Up to 99 a number is a single clip with the same index; from 100 it is spelled digit by digit,
// so 100 becomes 1, 0, 0. Zero and negatives give an empty phrase.
TEST (CueBanks, NumbersBecomeClips)
{
    auto clips = [] (int64_t n) {
        const auto p = cue::Phrase::forNumber (n);
        return std::vector<int> (p.clips.begin(), p.clips.begin() + p.count);
    };
    EXPECT_EQ (clips (7), std::vector<int> { 7 });
    EXPECT_EQ (clips (99), std::vector<int> { 99 });
    EXPECT_EQ (clips (100), (std::vector<int> { 1, 0, 0 }));
    EXPECT_EQ (clips (1234), (std::vector<int> { 1, 2, 3, 4 }));
    EXPECT_EQ (clips (0).size(), 0u);
    EXPECT_EQ (clips (-3).size(), 0u);
}

TEST (CueTones, ClickBuffersAtTheHostRate)
{
    const auto pt = resource ("pt_bank");
    for (double rate : { 48000.0, 44100.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        auto engine = std::make_unique<cue::Engine>();
        engine->prepare (rate);
        for (int timbre = 0; timbre < 4; ++timbre)
            for (int accent = 0; accent < 2; ++accent)
            {
                const auto& t = engine->tone (timbre, accent);
                // 75 ms with the fraction dropped: 3600 samples at 48 kHz, 3307 at 44.1 kHz.
                ASSERT_EQ (t.size(), (size_t) (rate * 0.075));
                float peak = 0;
                for (auto v : t)
                    peak = std::max (peak, std::abs (v));
                EXPECT_NEAR (peak, 0.84f, 1e-5f);
                // Starting at exactly zero avoids a step at the onset.
                EXPECT_EQ (t.front(), 0.0f);
            }
        const auto& normal = engine->tone (4, 0);
        if (rate == 48000)
        {
            ASSERT_EQ (normal.size(), 568u);
            // The last four samples are left out of the comparison with the source; the tone must
            // end on exact zero, whatever the recording holds there.
            for (size_t j = 0; j + 4 < normal.size(); ++j)
            {
                int16_t s;
                std::memcpy (&s, pt.data() + 24 + 2 * j, 2);
                ASSERT_FLOAT_EQ (normal[j], std::clamp (s / 32768.0f, -0.98f, 0.98f));
            }
            EXPECT_EQ (normal.back(), 0.0f);
        }
        if (rate == 44100)
        {
            // 568 * 44100 / 48000 is 521.85, which rounds up to 522.
            EXPECT_EQ (normal.size(), 522u);
            EXPECT_EQ (normal.front(), 0.0f);
        }
    }
    auto engine = std::make_unique<cue::Engine>();
    // 4000 and infinity both fall back to 48000, while 768000 is accepted unchanged.
    engine->prepare (4000);
    EXPECT_EQ (engine->getSampleRate(), 48000);
    engine->prepare (std::numeric_limits<double>::infinity());
    EXPECT_EQ (engine->getSampleRate(), 48000);
    engine->prepare (768000);
    EXPECT_EQ (engine->getSampleRate(), 768000);
}

TEST (CueSpeech, LongPhrasesPlayFasterAndChangeWordsFitTheirBudget)
{
    auto engine = std::make_unique<cue::Engine>();
    engine->prepare (48000);
    cue::Settings s;
    engine->begin (s, cue::Source::host, playingAt (0));
    const auto& bank = engine->voiceBank (0);
    const auto one = cue::Phrase::forNumber (1);
    // Length in bank samples at 24 kHz. L / (0.96 * 24000) is the budget in seconds that the
    // phrase just fills at normal speed, as speech gets 96 % of the time.
    const double L = bank[1].length;

    engine->speak (one, 0, L / (0.96 * 24000) * 2, -1); // plenty of time: normal speed
    // The step is bank samples per output sample: 24000 / 48000 = 0.5, multiplied by any speed-up.
    EXPECT_DOUBLE_EQ (engine->speechStep(), 0.5);
    engine->speak (one, 0, L / (0.96 * 24000) / 1.1, -1); // 10 % too long: 1.1 times faster
    EXPECT_NEAR (engine->speechStep(), 0.55, 1e-9);
    // Fitting would take double speed, but the cap gives 0.5 * 1.25 = 0.625.
    engine->speak (one, 0, L / (0.96 * 24000) / 2, -1); // never more than 1.25 times
    EXPECT_NEAR (engine->speechStep(), 0.625, 1e-9);

    // Change word: long form when it fits in 1.1 X, short form up to 1.2 X, else none.
    const double longWord = bank[137].length, shortWord = bank[142].length;
    auto budgetFor = [] (double bankSamples) { return bankSamples / (0.96 * 24000); };
    // The factor 1.001 puts the budget just inside the limit, so rounding can't tip the choice.
    engine->speak (one, 1, budgetFor ((L + longWord) / 1.1) * 1.001, -1);
    ASSERT_EQ (engine->speechClipCount(), 2);
    EXPECT_EQ (engine->speechClip (1), 137);
    // Long forms last at least 0.9 s and short ones at most 0.6 s, so this budget is too small for
    // the long form even at 1.1.
    engine->speak (one, 1, budgetFor ((L + shortWord) / 1.2) * 1.001, -1);
    ASSERT_EQ (engine->speechClipCount(), 2);
    EXPECT_EQ (engine->speechClip (1), 142);
    engine->speak (one, 1, budgetFor ((L + shortWord) / 1.2) * 0.99, -1);
    EXPECT_EQ (engine->speechClipCount(), 1);
}

// The level object keeps state between calls: the number must pass through first, since its peak
// and energy set the ceiling for the word. The word goes in nine times larger, so it must be
// turned down to pass.
TEST (CueSpeech, ChangeWordIsNoLouderThanTheNumberBeforeIt)
{
    cue::Engine::AnnouncementLevel level;
    level.active = true;
    double numberEnergy = 0;
    float numberPeak = 0;
    for (int i = 0; i < 1000; ++i)
    {
        const float y = level.apply (false, 0.1f * std::sin (i * 0.05f), 0.5f);
        numberPeak = std::max (numberPeak, std::abs (y));
        numberEnergy += (double) y * y;
    }
    double wordEnergy = 0;
    for (int i = 0; i < 1000; ++i)
    {
        const float y = level.apply (true, 0.9f * std::sin (i * 0.05f), 1.0f);
        EXPECT_LE (std::abs (y), numberPeak + 1e-6f);
        wordEnergy += (double) y * y;
    }
    // Both loops run 1000 samples, so the plain sums of squares can be compared directly.
    EXPECT_LE (wordEnergy, numberEnergy * 1.001);
}

TEST (CueSpeech, LevelsRampAndPansFollowTheLaw)
{
    auto engine = std::make_unique<cue::Engine>();
    engine->prepare (48000);
    cue::Settings s;
    s.voice = false;
    s.tone = 2;
    s.clickDb = 0;
    s.clickPan = -1;
    std::vector<float> left (3000, 0.0f), right (3000, 0.0f);
    engine->begin (s, cue::Source::host, playingAt (0));
    engine->render (left.data(), right.data(), 3000);
    EXPECT_GT (cue_test::peakIn (left, 0, 3000), 0.5f);
    EXPECT_EQ (cue_test::peakIn (right, 0, 3000), 0.0f); // -1 is left only

    cue::Engine::Gain g;
    // With true the gain jumps to its target at once; with false, below, it ramps there.
    g.set (0, true, 48000);
    EXPECT_EQ (g.next(), 1.0f);
    g.set (-60, false, 48000);
    // 238 steps here and one in the next check make 239, the last value above zero. Step 240 must
    // be exactly 0, so -60 dB counts as silence and not as a gain of 0.001.
    for (int i = 0; i < 238; ++i)
        g.next();
    EXPECT_GT (g.next(), 0.0f);
    EXPECT_EQ (g.next(), 0.0f); // 5 ms at 48 kHz: 240 steps, landing exactly on silence
}
