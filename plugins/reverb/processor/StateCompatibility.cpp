/*
 * Decides whether a restored parameter tree may be used and updates older ones. The caller runs
 * isValid first, then migrate, so isValid accepts a tree with or without the bypass entry and
 * migrate adds what is absent. Both read numbers through parseNumber.
 */
#include "StateCompatibility.h"

#include "Params.h"

#include <charconv>
#include <cmath>
#include <string>

namespace state_compatibility {

namespace {

// Returns a shared handle, so a property set on it changes the tree itself; migrate depends on
// this.
juce::ValueTree firstChildWithId (const juce::ValueTree& tree, const juce::String& id)
{
    for (const auto& child : tree)
        if (child.getProperty ("id").toString() == id)
            return child;
    return {};
}

bool hasChildWithId (const juce::ValueTree& tree, const juce::String& id) { return firstChildWithId (tree, id).isValid(); }

} // namespace

bool parseNumber (const juce::String& text, double& out)
{
    // from_chars ignores the C locale and refuses leading blanks, hex without the
    // general format, and anything left after the number.
    const std::string s = text.toStdString();
    if (s.empty())
        return false;
    const char* begin = s.data();
    const char* end = s.data() + s.size();
    // from_chars refuses a plus sign, so "+3.5" is read from the 3.
    if (*begin == '+')
        ++begin;
    const auto result = std::from_chars (begin, end, out, std::chars_format::general);
    // Infinity and nan also parse, so isValid and readUserPreset test isfinite afterwards. "12x"
    // writes 12 to out yet returns false.
    return result.ec == std::errc() && result.ptr == end && result.ptr != begin;
}

bool isValid (const juce::ValueTree& tree, const juce::AudioProcessorValueTreeState& parameters)
{
    if (! tree.isValid() || tree.getType() != parameters.state.getType())
        return false;

    int required = 17;
    if (hasChildWithId (tree, Params::IDs::BYPASS))
        required = 18;
    // An exact count plus the search for each ID below leaves no room for duplicates or unknown
    // entries.
    if (tree.getNumChildren() != required)
        return false;

    for (int i = 0; i < required; ++i)
    {
        const juce::String id (Params::allIds[i]);
        const auto child = firstChildWithId (tree, id);
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (parameters.getParameter (id));
        if (! child.isValid() || child.getType().toString() != "PARAM" || ! child.hasProperty ("value")
            || parameter == nullptr)
            return false;

        double value = 0.0;
        if (! parseNumber (child.getProperty ("value").toString(), value) || ! std::isfinite (value))
            return false;
        const auto& range = parameter->getNormalisableRange();
        if (value < range.start || value > range.end)
            return false;
        // These are choices, so 1.5 is refused rather than rounded.
        if ((id == Params::IDs::CATEGORY || id == Params::IDs::MODE || id == Params::IDs::BYPASS)
            && value != std::floor (value))
            return false;
    }
    return true;
}

void migrate (juce::ValueTree tree)
{
    if (! hasChildWithId (tree, Params::IDs::BYPASS))
    {
        juce::ValueTree bypass ("PARAM");
        bypass.setProperty ("id", Params::IDs::BYPASS, nullptr);
        bypass.setProperty ("value", 0, nullptr);
        tree.appendChild (bypass, nullptr);
    }

    // Without the mark, category 0 with mode 2 becomes mode 0; other categories keep theirs.
    if (! tree.hasProperty ("plateStyleVersion"))
    {
        auto category = firstChildWithId (tree, Params::IDs::CATEGORY);
        auto mode = firstChildWithId (tree, Params::IDs::MODE);
        double c = -1.0, m = -1.0;
        // Older plates stored their styles as modes 1 and 2; both became Modern Silk.
        if (category.isValid() && mode.isValid() && parseNumber (category.getProperty ("value").toString(), c)
            && parseNumber (mode.getProperty ("value").toString(), m) && c == 0.0 && (m == 1.0 || m == 2.0))
            mode.setProperty ("value", 0, nullptr);
    }
    // Set in every case, so a second call changes nothing.
    tree.setProperty ("plateStyleVersion", 1, nullptr);
}

} // namespace state_compatibility
