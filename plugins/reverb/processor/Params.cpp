/*
 * Defines the reverb's host parameters, with their ranges, defaults and text in real units.
 * createParameterLayout builds the set, and its numeric entries are PhysicalAudioParameter objects
 * that print through formatValue and read typed text through valuePattern and unitFactor. Text
 * that cannot be read leaves the parameter at its current value. menuIndexToMode is the separate
 * rule that turns a two-way style choice into a stored mode.
 */
#include "Params.h"

#include <cmath>
#include <cstdio>
#include <regex>
#include <string>

namespace {

juce::String utf8 (const char* text) { return juce::String (juce::CharPointer_UTF8 (text)); }

// Scale of a typed unit against the parameter's own; 0 when this parameter does not accept it.
double unitFactor (const juce::String& typed, const juce::String& unit)
{
    // The caller passes the typed unit trimmed and in lower case, so only the parameter's own unit
    // needs lowering. No unit at all means the parameter's own.
    if (typed.isEmpty() || typed == unit.toLowerCase())
        return 1.0;
    if (unit == "Hz")
    {
        // "2 kHz" on a Hz parameter becomes 2000.
        if (typed == "khz" || typed == utf8 ("千赫兹") || typed == utf8 ("千赫"))
            return 1000.0;
        if (typed == utf8 ("赫兹"))
            return 1.0;
    }
    else if (unit == "s")
    {
        // "500 ms" on Decay becomes 0.5 s; the branch for ms parameters below goes the other way,
        // 0.1 s to 100 ms.
        if (typed == "ms" || typed == utf8 ("毫秒"))
            return 0.001;
        if (typed == utf8 ("秒"))
            return 1.0;
    }
    else if (unit == "ms")
    {
        if (typed == "s" || typed == utf8 ("秒"))
            return 1000.0;
        if (typed == utf8 ("毫秒"))
            return 1.0;
    }
    else if (unit == "dB")
    {
        if (typed == utf8 ("分贝"))
            return 1.0;
    }
    else if (unit == "X")
    {
        if (typed == utf8 ("倍") || typed == utf8 ("×"))
            return 1.0;
    }
    return 0.0;
}

const std::regex& valuePattern()
{
    // Group 1 is the number and group 2 the rest, taken as the unit. Exponents and decimal commas
    // are not part of the number: "1e3" splits into 1 and "e3", which no unit matches. Being
    // static, the pattern is compiled once.
    static const std::regex pattern (R"(^([+-]?(?:[0-9]+(?:\.[0-9]*)?|\.[0-9]+))\s*(.*)$)", std::regex::ECMAScript);
    return pattern;
}

class PhysicalAudioParameter final : public juce::AudioParameterFloat
{
public:
    PhysicalAudioParameter (const juce::String& id, const juce::String& name, juce::NormalisableRange<float> range,
                            float defaultValue, const juce::String& unitText, int decimals)
        : juce::AudioParameterFloat (juce::ParameterID { id, 1 }, name, range, defaultValue,
                                     juce::AudioParameterFloatAttributes()
                                         .withLabel (" " + unitText)
                                         .withStringFromValueFunction ([unitText, decimals] (float v, int) {
                                             return Params::formatValue (v, decimals, unitText);
                                         })),
          unit (unitText)
    {
    }

    // Returns a normalised 0 to 1 value, though the text is in the parameter's units.
    float getValueForText (const juce::String& text) const override
    {
        const float fallback = convertTo0to1 (get());
        // Has to be a named string: the match results point into it.
        const std::string trimmed = text.trim().toStdString();
        std::smatch match;
        if (! std::regex_match (trimmed, match, valuePattern()))
            return fallback;
        // juce::String copies the text within this statement, before the temporary from str() goes
        // away.
        const juce::String typedUnit = juce::String (juce::CharPointer_UTF8 (match[2].str().c_str())).trim().toLowerCase();
        const double factor = unitFactor (typedUnit, unit);
        if (factor == 0.0)
            return fallback;
        // The framework's reader ignores the C locale, which a host may have changed.
        const double value = factor * juce::String (match[1].str()).getDoubleValue();
        // Catches digit strings too long for a double.
        if (! std::isfinite (value))
            return fallback;
        const auto& r = getNormalisableRange();
        // Limited while still a double, before narrowing to float: "30 kHz" on High Cut gives
        // 20000.
        const float clamped = (float) juce::jlimit ((double) r.start, (double) r.end, value);
        return r.convertTo0to1 (clamped);
    }

private:
    juce::String unit;
};

} // namespace

namespace Params {

juce::String formatValue (float value, int decimals, const juce::String& unit)
{
    char text[64];
    // With decimals the count is fixed, so 3.99 with 2 gives "3.99 s". Without, %g prints up to
    // six significant digits and no trailing zeros: 6000 gives "6000 Hz".
    if (decimals > 0)
        std::snprintf (text, sizeof (text), "%.*f", decimals, (double) value);
    else
        std::snprintf (text, sizeof (text), "%g", (double) value);
    return juce::String (text) + " " + unit;
}

int menuIndexToMode (int category, int menuIndex)
{
    const int style = juce::jlimit (0, 1, menuIndex);
    // Category 2 stores its second style as mode 2, the others as mode 1. Indices outside 0 and 1
    // are clamped first.
    return (category == 2 && style == 1) ? 2 : style;
}

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    // The order of these names fixes the category numbers: HALL is the 2 that menuIndexToMode
    // tests for, and the editor's page-mode tables use the same numbers.
    layout.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { IDs::CATEGORY, 1 }, "Category",
                                                              juce::StringArray { "PLATE", "ROOM", "HALL", "CHAMBER" }, 0));
    layout.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { IDs::MODE, 1 }, "Mode",
                                                              juce::StringArray { "Mode 1", "Mode 2", "Mode 3" }, 0));

    auto add = [&layout] (const char* id, const char* name, float lo, float hi, float def, float step, float centre,
                          const char* unit, int decimals) {
        juce::NormalisableRange<float> range (lo, hi, step);
        // Picks the skew that puts centre at the middle of the control's travel. For Low Cut, (450
        // - 10) / (1500 - 10) is about 0.295, so the skew is ln 0.5 / ln 0.295, about 0.57. A
        // centre of 0 fails the test and leaves the range linear.
        if (centre > lo && centre < hi && centre > 0.0f)
            range.skew = std::log (0.5f) / std::log ((centre - lo) / (hi - lo));
        layout.add (std::make_unique<PhysicalAudioParameter> (id, name, range, def, utf8 (unit), decimals));
    };
    // The decimals in each row match its step (0.01 with 2, 0.1 with 1, 1 with 0), so the printed
    // text can show every step. Keep them in line when changing one.
    add (IDs::DECAY, "Decay", 0.2f, 20.0f, 3.99f, 0.01f, 4.0f, "s", 2);
    add (IDs::PREDELAY, "PreDelay", 0.0f, 250.0f, 20.0f, 0.1f, 0.0f, "ms", 1);
    add (IDs::MIX, "Mix", 0.0f, 100.0f, 100.0f, 0.1f, 0.0f, "%", 1);
    add (IDs::HIGH_FREQ, "High Freq", 1000.0f, 20000.0f, 6000.0f, 1.0f, 6000.0f, "Hz", 0);
    add (IDs::HIGH_SHELF, "High Shelf", -24.0f, 0.0f, -24.0f, 0.1f, 0.0f, "dB", 1);
    add (IDs::BASS_FREQ, "Bass Freq", 100.0f, 10000.0f, 300.0f, 1.0f, 2500.0f, "Hz", 0);
    add (IDs::BASS_MULT, "Bass Mult", 0.25f, 4.0f, 1.5f, 0.01f, 0.0f, "X", 2);
    add (IDs::SIZE, "Size", 0.0f, 100.0f, 100.0f, 0.1f, 0.0f, "%", 1);
    add (IDs::ATTACK, "Attack", 0.0f, 100.0f, 50.0f, 0.1f, 0.0f, "%", 1);
    add (IDs::EARLY_DIFF, "Early Diff", 0.0f, 100.0f, 100.0f, 0.1f, 0.0f, "%", 1);
    add (IDs::LATE_DIFF, "Late Diff", 0.0f, 100.0f, 100.0f, 0.1f, 0.0f, "%", 1);
    add (IDs::MOD_RATE, "Mod Rate", 0.1f, 10.0f, 2.53f, 0.01f, 2.5f, "Hz", 2);
    add (IDs::MOD_DEPTH, "Mod Depth", 0.0f, 100.0f, 38.0f, 0.1f, 0.0f, "%", 1);
    add (IDs::LOW_CUT, "Low Cut", 10.0f, 1500.0f, 10.0f, 1.0f, 450.0f, "Hz", 0);
    add (IDs::HIGH_CUT, "High Cut", 1000.0f, 20000.0f, 8000.0f, 1.0f, 6000.0f, "Hz", 0);

    layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { IDs::BYPASS, 1 }, "Bypass", false));
    return layout;
}

} // namespace Params
