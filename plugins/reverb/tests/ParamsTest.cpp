// Parameter layout, value texts and the typed-value parser as one table.
#include "Params.h"
#include "PluginProcessor.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Checks the processor directly, with no host or plug-in format between, mostly by running tables
// of rows against it. Fixture turns plain values into JUCE's 0 to 1 range and back, and each test
// that needs a processor builds its own, so it starts from the defaults. Within a test the rows
// share that processor, so each row sets the values it depends on. Texts with Chinese units or the
// × sign pass through the UTF-8 conversion, because juce::String expects plain ASCII from a bare
// char pointer.
juce::String u8 (const char* s) { return juce::String (juce::CharPointer_UTF8 (s)); }

struct Fixture
{
    // Declared before the processor so that JUCE's message system is up before the processor is
    // built and is still there when it is destroyed.
    juce::ScopedJuceInitialiser_GUI gui;
    TovelReverbAudioProcessor processor;

    juce::RangedAudioParameter& param (const char* id)
    {
        auto* p = processor.getParameters().getParameter (id);
        EXPECT_NE (p, nullptr) << id;
        return *p;
    }
    // getValue is the normalised position; the parameter's own range and skew turn it back into
    // seconds, Hz or per cent.
    float plain (const char* id) { return param (id).convertFrom0to1 (param (id).getValue()); }
    void setPlain (const char* id, float v) { param (id).setValueNotifyingHost (param (id).convertTo0to1 (v)); }
    // What typing the text would set, as a plain value.
    float typed (const char* id, const juce::String& text)
    {
        // getValueForText only computes a position and leaves the parameter alone. For a refused
        // text the result is expected to be the value already set.
        auto& p = param (id);
        return p.convertFrom0to1 (p.getValueForText (text));
    }
};

} // namespace

TEST (ReverbParams, LayoutInHostOrderWithDefaultsAndSkews)
{
    Fixture f;
    // The first getParameters gives the parameter tree; going through its processor gives the flat
    // list in the order that hosts see. Changing that order or Params::allIds alone fails the loop
    // below.
    const auto& params = f.processor.getParameters().processor.getParameters();
    ASSERT_EQ (params.size(), 18);
    for (int i = 0; i < 18; ++i)
        EXPECT_EQ (dynamic_cast<juce::AudioProcessorParameterWithID*> (params[i])->paramID, Params::allIds[i]);

    struct Row
    {
        const char* id;
        const char* name;
        float lo, hi, def, skew;
    };
    // The skew decides what the middle of a control means: plain = lo + (hi - lo) * position^(1 /
    // skew). For decay, 0.5^(1 / 0.41992) is about 0.192, and 0.2 + 19.8 * 0.192 is about 4 s. A
    // skew of 1 is linear, so predelay's middle is 125 ms.
    const Row rows[] = {
        { "decay", "Decay", 0.2f, 20.0f, 3.99f, 0.41992f },
        { "predelay", "PreDelay", 0, 250, 20, 1 },
        { "mix", "Mix", 0, 100, 100, 1 },
        { "high_freq", "High Freq", 1000, 20000, 6000, 0.51921f },
        { "high_shelf", "High Shelf", -24, 0, -24, 1 },
        { "bass_freq", "Bass Freq", 100, 10000, 300, 0.48914f },
        { "bass_mult", "Bass Mult", 0.25f, 4, 1.5f, 1 },
        { "size", "Size", 0, 100, 100, 1 },
        { "attack", "Attack", 0, 100, 50, 1 },
        { "early_diff", "Early Diff", 0, 100, 100, 1 },
        { "late_diff", "Late Diff", 0, 100, 100, 1 },
        { "mod_rate", "Mod Rate", 0.1f, 10, 2.53f, 0.48914f },
        { "mod_depth", "Mod Depth", 0, 100, 38, 1 },
        { "low_cut", "Low Cut", 10, 1500, 10, 0.56827f },
        { "high_cut", "High Cut", 1000, 20000, 8000, 0.51921f },
    };
    for (const auto& r : rows)
    {
        auto& p = f.param (r.id);
        EXPECT_EQ (p.getName (64), r.name);
        EXPECT_FLOAT_EQ (p.getNormalisableRange().start, r.lo) << r.id;
        EXPECT_FLOAT_EQ (p.getNormalisableRange().end, r.hi) << r.id;
        EXPECT_NEAR (p.getNormalisableRange().skew, r.skew, 1e-4) << r.id;
        // Nothing has been set yet, so the current value is the default.
        EXPECT_NEAR (f.plain (r.id), r.def, 1e-5) << r.id;
    }
    EXPECT_EQ (f.param ("category").getCurrentValueAsText(), "PLATE");
    EXPECT_EQ (f.param ("mode").getCurrentValueAsText(), "Mode 1");
    EXPECT_EQ (f.param ("bypass").getValue(), 0.0f);
    EXPECT_EQ (f.param ("decay").getLabel(), " s");
    // A fresh tree already carries the version, unlike the old tree that HostTest.cpp migrates.
    EXPECT_TRUE (f.processor.getParameters().state.hasProperty ("plateStyleVersion"));
}

TEST (ReverbParams, ValueTexts)
{
    Fixture f;
    struct Row
    {
        const char* id;
        float value;
        const char* text;
    };
    // The rows fix the decimals as well as the units: two for decay and bass_mult, one for
    // predelay, mix and high_shelf, none for the frequencies.
    const Row rows[] = {
        { "decay", 3.99f, "3.99 s" },
        { "predelay", 20.0f, "20.0 ms" },
        { "mix", 100.0f, "100.0 %" },
        { "high_freq", 6000, "6000 Hz" },
        { "high_shelf", -24, "-24.0 dB" },
        { "bass_mult", 1.5f, "1.50 X" },
        { "low_cut", 450, "450 Hz" },
        { "high_cut", 12345, "12345 Hz" },
    };
    for (const auto& r : rows)
    {
        f.setPlain (r.id, r.value);
        EXPECT_EQ (f.param (r.id).getCurrentValueAsText(), r.text) << r.id;
        // Each value's own text parses back to the same value.
        EXPECT_NEAR (f.typed (r.id, r.text), r.value, 1e-3) << r.id;
    }
}

TEST (ReverbParams, TypedValuesTable)
{
    Fixture f;
    struct Row
    {
        const char* id;
        float start;
        juce::String text;
        float expected; // the value left set; start when the text is refused
    };
    // A unit is converted to the parameter's own and the result is then held to the range: "0.5 s"
    // is 500 ms for predelay and ends at 250, and "+3 dB" ends at 0 for high_shelf. A bare number
    // counts as the parameter's own unit. A unit of another kind, an exponent, a decimal comma or
    // a text without digits is refused.
    const Row rows[] = {
        { "high_freq", 6000, "2.5 kHz", 2500 },
        { "high_freq", 6000, u8 ("2.5千赫"), 2500 },
        { "high_freq", 6000, u8 ("3 千赫兹"), 3000 },
        { "high_freq", 6000, u8 ("1500赫兹"), 1500 },
        { "high_freq", 6000, "25000 Hz", 20000 },
        { "high_freq", 6000, "2.5 KHZ", 2500 },
        { "predelay", 20, "0.5 s", 250 },
        { "predelay", 20, u8 ("80毫秒"), 80 },
        { "predelay", 20, u8 ("0.1秒"), 100 },
        { "decay", 3.99f, "500 ms", 0.5f },
        { "decay", 3.99f, u8 ("3秒"), 3 },
        { "decay", 3.99f, u8 ("800 毫秒"), 0.8f },
        { "high_shelf", -24, u8 ("-6分贝"), -6 },
        { "high_shelf", -24, "+3 dB", 0 },
        { "bass_mult", 1.5f, u8 ("2×"), 2 },
        { "bass_mult", 1.5f, u8 ("3倍"), 3 },
        { "mix", 50, "12.5%", 12.5f },
        { "mix", 50, "12.5", 12.5f },
        { "mix", 50, "  12.5 %  ", 12.5f },
        { "mix", 50, "12.5 dB", 50 },
        { "mix", 50, "1e3", 50 },
        { "mix", 50, "1,5", 50 },
        { "mix", 50, "abc", 50 },
        { "mix", 50, "", 50 },
        { "mix", 50, "+.5", 0.5f },
        { "mix", 50, "5.", 5 },
        { "mix", 50, "-", 50 },
        { "predelay", 20, "2 Hz", 20 },
        { "decay", 3.99f, "1 kHz", 3.99f },
    };
    for (const auto& r : rows)
    {
        f.setPlain (r.id, r.start);
        // Read back rather than taken from the row, because the trip through the normalised float
        // can move the last digits and a refusal is compared exactly.
        const float start = f.plain (r.id);
        const float got = f.typed (r.id, r.text);
        // An expected value equal to the start marks a refusal, so a row with an accepted text
        // must expect something else. Accepted values get a relative and a fixed allowance: 2500
        // Hz may be off by 0.251, and 0 dB by 0.001.
        if (r.expected == r.start)
            EXPECT_EQ (got, start) << r.id << " '" << r.text << "'";
        else
            EXPECT_NEAR (got, r.expected, std::abs (r.expected) * 1e-4 + 1e-3) << r.id << " '" << r.text << "'";
    }
}

TEST (ReverbParams, MenuIndexToMode)
{
    struct Row
    {
        int category, index, mode;
    };
    // In category 2 the second menu entry is mode 2, so mode 1 is not reached from the menu. The
    // other categories use the index as it is. Indices outside the menu go to the nearest end: 5
    // gives 1 and -3 gives 0.
    const Row rows[] = { { 2, 1, 2 }, { 2, 0, 0 }, { 0, 1, 1 }, { 1, 5, 1 }, { 0, -3, 0 }, { 2, -1, 0 }, { 3, 1, 1 } };
    for (const auto& r : rows)
        EXPECT_EQ (Params::menuIndexToMode (r.category, r.index), r.mode) << r.category << "," << r.index;
}

TEST (ReverbParams, TailLength)
{
    Fixture f;
    struct Row
    {
        float category, mode, decay, bass, tail;
    };
    // The tail grows with decay and bass_mult, at a rate that depends on the style. The first two
    // rows fit 2.7 * decay * bass + 1: 2.7 * 2.5 * 1 + 1 = 7.75 and 2.7 * 20 * 4 + 1 = 217, the
    // latter with both controls at their maximum.
    const Row rows[] = {
        { 2, 2, 2.5f, 1, 7.75f },
        { 2, 2, 20, 4, 217 },
        { 1, 0, 0.2f, 1, 1.4f },
        { 0, 2, 1, 1, 3.3f },
        { 3, 2, 1, 1, 3.4f },
        { 2, 1, 1, 1, 3.3f },
        { 0, 0, 1, 0.25f, 3 },
    };
    for (const auto& r : rows)
    {
        f.setPlain ("category", r.category);
        f.setPlain ("mode", r.mode);
        f.setPlain ("decay", r.decay);
        f.setPlain ("bass_mult", r.bass);
        EXPECT_NEAR (f.processor.getTailLengthSeconds(), r.tail, 1e-3);
    }
}

TEST (ReverbParams, BusLayouts)
{
    Fixture f;
    using S = juce::AudioChannelSet;
    // Builds exactly one input and one output bus, since JUCE turns down a layout whose bus counts
    // differ from the processor's before looking at the channels.
    auto layout = [] (S in, S out) {
        juce::AudioProcessor::BusesLayout l;
        l.inputBuses.add (in);
        l.outputBuses.add (out);
        return l;
    };
    EXPECT_TRUE (f.processor.checkBusesLayoutSupported (layout (S::mono(), S::mono())));
    EXPECT_TRUE (f.processor.checkBusesLayoutSupported (layout (S::stereo(), S::stereo())));
    // Mono may widen to stereo, but stereo may not fold down to mono, and an input bus without
    // channels is refused.
    EXPECT_TRUE (f.processor.checkBusesLayoutSupported (layout (S::mono(), S::stereo())));
    EXPECT_FALSE (f.processor.checkBusesLayoutSupported (layout (S::stereo(), S::mono())));
    EXPECT_FALSE (f.processor.checkBusesLayoutSupported (layout (S::create5point1(), S::create5point1())));
    EXPECT_FALSE (f.processor.checkBusesLayoutSupported (layout (S::disabled(), S::stereo())));
}
