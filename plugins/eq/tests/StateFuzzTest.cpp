// Many mutated saved states: restoring must never crash, corrupt memory, or leave a
// parameter out of range or non-finite; the audio path must keep running.
#include "EqTestUtil.h"

using namespace eqtest;

TEST (EqStateFuzz, MutatedStatesAreSafe)
{
    Eq source;
    source.band (2, 0, 900, 6, 2);
    source.band (20, 4, 9000, 0, 1, 3, 3);
    source.set ("band20_dynamic", 1);
    juce::MemoryBlock good;
    source.proc->getStateInformation (good);
    const juce::String text = juce::AudioProcessor::getXmlFromBinary (good.getData(), (int) good.getSize())->toString();

    // One processor takes all 600 states in turn, so whatever a bad state leaves behind is carried
    // into the next restore.
    Eq eq (48000, 256);
    // The fixed seed makes a reported iteration number reproducible.
    juce::Random rng (1234);
    const char* junk[] = { "nan", "-inf", "1e39", "-1e39", "", "abc", "0x10", "  3  ", "1,5", "999999999999" };
    for (int iter = 0; iter < 600; ++iter)
    {
        juce::MemoryBlock m (good);
        auto* bytes = (unsigned char*) m.getData();
        switch (iter % 4)
        {
            case 0: // byte flips anywhere, the envelope included
                // The limit is drawn again on every pass, so between one and eight bytes are hit,
                // with small counts more likely.
                for (int k = 0; k < 1 + rng.nextInt (8); ++k)
                    bytes[rng.nextInt ((int) m.getSize())] ^= (unsigned char) (1 + rng.nextInt (255));
                break;
            case 1: // truncation
                // The new size is always below the old one and can be zero.
                m.setSize ((size_t) rng.nextInt ((int) m.getSize()));
                break;
            case 2: // a lying length field
            {
                // Bytes 4 to 7 hold the text length, after the four magic bytes; the random value
                // may be negative or far too large.
                const juce::int32 len = rng.nextInt();
                std::memcpy (bytes + 4, &len, 4);
                break;
            }
            default: // well-formed XML with junk values and ids
            {
                auto t = text;
                for (int k = 0; k < 10; ++k)
                {
                    const int at = t.indexOf (rng.nextInt (t.length()), "value=\"");
                    if (at < 0)
                        continue;
                    // Seven is the length of the searched text, so the cut begins just after the
                    // opening quote. No junk string contains a quote or angle bracket, so the XML
                    // still parses.
                    const int end = t.indexOf (at + 7, "\"");
                    t = t.substring (0, at + 7) + junk[rng.nextInt (10)] + t.substring (end);
                }
                if (rng.nextBool())
                    t = t.replace ("schemaVersion=\"1.1\"", "");
                if (rng.nextBool())
                    t = t.replace ("id=\"band2_", "id=\"band" + juce::String (rng.nextInt (40) - 5) + "_");
                auto xml = juce::parseXML (t);
                ASSERT_NE (xml, nullptr);
                m.reset();
                juce::AudioProcessor::copyXmlToBinary (*xml, m);
            }
        }
        eq.proc->setStateInformation (m.getData(), (int) m.getSize());

        for (auto* p : eq.proc->getParameters())
        {
            // getValue is the normalised value, so 0 to 1 is the valid range for every parameter
            // whatever its units.
            const float v = p->getValue();
            ASSERT_TRUE (std::isfinite (v) && v >= 0.0f && v <= 1.0f) << "iteration " << iter;
        }
        if (iter % 50 == 0)
        {
            auto b = sine (eq.rate, 440, 0.5f, 512);
            eq.run (b);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 512; ++i)
                    ASSERT_TRUE (std::isfinite (b.getSample (c, i))) << "iteration " << iter;
        }
    }
}
