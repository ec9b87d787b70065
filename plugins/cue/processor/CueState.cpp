// Saved state: the parameter tree with "schema" and "plan", in the framework's binary
// XML envelope, and the reader that brings schemas 1 to 5 up to 6.
#include "CueProcessor.h"

#include <cmath>
#include <cstdlib>
#include <set>

namespace cue {

juce::String panText (float value)
{
    // Rounded before the side is chosen, so 0.4 and -0.4 both read "C" and never "R0" or "L0";
    // -30.4 gives "L30".
    const int n = (int) std::nearbyint (value);
    if (n == 0)
        return "C";
    return n < 0 ? "L" + juce::String (-n) : "R" + juce::String (n);
}

float panValue (const juce::String& text)
{
    const auto t = text.trim().toUpperCase();
    if (t.isEmpty() || t == "C")
        return 0.0f;
    // Drops the sign along with the letters, so the side has to be put back from the start of the
    // text: "l30" and "-30" give -30, "R250" is limited to 100, and a text without digits gives 0.
    const auto digits = t.retainCharacters ("0123456789.");
    float v = digits.getFloatValue();
    if (t.startsWith ("L") || t.startsWith ("-"))
        v = -v;
    return juce::jlimit (-100.0f, 100.0f, v);
}

bool strictNumber (const juce::String& text, double& value)
{
    const auto s = text.toStdString();
    // One digit on either side of the point is enough: "5." and ".5" pass, while "." and "-" do
    // not.
    bool digit = false;
    size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        ++i;
    while (i < s.size() && std::isdigit ((unsigned char) s[i]))
    {
        ++i;
        digit = true;
    }
    if (i < s.size() && s[i] == '.')
    {
        ++i;
        while (i < s.size() && std::isdigit ((unsigned char) s[i]))
        {
            ++i;
            digit = true;
        }
    }
    if (! digit)
        return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E'))
    {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-'))
            ++i;
        bool expDigit = false;
        while (i < s.size() && std::isdigit ((unsigned char) s[i]))
        {
            ++i;
            expDigit = true;
        }
        if (! expDigit)
            return false;
    }
    // Anything left over refuses the text, so "1 ", "0x10" and "12dB" fail. Up to here value is
    // untouched.
    if (i != s.size())
        return false;
    value = std::strtod (s.c_str(), nullptr);
    // An overflow such as "1e999" has valid form but becomes infinite and is refused here, after
    // value has been overwritten.
    return std::isfinite (value);
}

} // namespace cue

namespace {

const juce::Identifier paramType { "PARAM" }, idKey { "id" }, valueKey { "value" }, planKey { "plan" }, timelineKey { "timeline" };

juce::ValueTree childWithId (const juce::ValueTree& tree, const juce::String& id)
{
    for (int i = 0; i < tree.getNumChildren(); ++i)
        if (tree.getChild (i).getProperty (idKey).toString() == id)
            return tree.getChild (i);
    return {};
}

// An old key that must be a PARAM holding a strict number within [low, high]; removed.
bool takeOld (juce::ValueTree& tree, const char* id, double low, double high, double& value, bool& present)
{
    auto child = childWithId (tree, id);
    present = child.isValid();
    // A missing key is no error: the result is true, present is false and value keeps whatever it
    // held before.
    if (! present)
        return true;
    if (child.getType() != paramType || ! child.hasProperty (valueKey)
        || ! cue::strictNumber (child.getProperty (valueKey).toString(), value) || value < low || value > high)
        return false;
    tree.removeChild (child, nullptr);
    return true;
}

bool append (juce::ValueTree& tree, const char* id, const juce::String& value)
{
    if (childWithId (tree, id).isValid())
        return false; // a newer layout's key inside an older state
    juce::ValueTree child (paramType);
    child.setProperty (idKey, id, nullptr);
    // Stored as text, because the final check in setStateInformation() reads the values through
    // strictNumber().
    child.setProperty (valueKey, value, nullptr);
    tree.appendChild (child, nullptr);
    return true;
}

} // namespace

void CueProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    // A copy, so "schema" and "plan" go into the saved data without entering the live tree.
    auto tree = apvts.copyState();
    tree.setProperty (versionKey, schemaVersion, nullptr);
    {
        const std::lock_guard lock (planMutex);
        tree.setProperty (planKey, juce::String::fromUTF8 (planText.c_str()), nullptr);
    }
    if (auto xml = tree.createXml())
        copyXmlToBinary (*xml, destData);
}

void CueProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // All checks and conversions work on a local tree, and each early return leaves the running
    // state as it was. Live state changes only from replaceState() onwards.
    if (data == nullptr || sizeInBytes < 1 || sizeInBytes > 131072)
        return;
    const auto xml = getXmlFromBinary (data, sizeInBytes);
    if (xml == nullptr)
        return;
    auto tree = juce::ValueTree::fromXml (*xml);
    if (! tree.isValid() || tree.getType() != treeType)
        return;

    // A state without "schema" counts as 0 and is refused.
    const int schema = tree.hasProperty (versionKey) ? (int) tree.getProperty (versionKey) : 0;
    if (schema < 1 || schema > 6)
        return;

    double value = 0;
    bool present = false;
    // The steps build on one another: an old state passes through its own step and all later ones.
    // Schema 3, for example, converts "split", gains the two levels and loses "advance".
    if (schema == 1)
    {
        static constexpr std::pair<const char*, const char*> added[] {
            { "alerts", "0" }, { "clickLow", "20" }, { "clickHigh", "20000" }, { "voiceLow", "20" }, { "voiceHigh", "20000" }
        };
        for (const auto& [id, def] : added)
            if (! append (tree, id, def))
                return;
        tree.setProperty (planKey, "[]", nullptr);
    }
    // The number is checked and then dropped; no current parameter takes it over.
    if (schema <= 2 && ! takeOld (tree, "tempo", 30, 300, value, present))
        return;
    if (schema <= 3)
    {
        if (! takeOld (tree, "split", 0, 1, value, present))
            return;
        // Testing present is essential, since value may still hold the tempo: with a tempo of 120
        // and no "split", 120 > 0.5 would wrongly pan click and voice apart.
        const bool split = present && value > 0.5;
        if (! append (tree, "clickPan", split ? "-100" : "0") || ! append (tree, "voicePan", split ? "100" : "0"))
            return;
    }
    if (schema <= 4 && (! append (tree, "normalLevel", "100") || ! append (tree, "subLevel", "100")))
        return;
    if (schema <= 5 && ! takeOld (tree, "advance", 0, 1, value, present))
        return;

    // Together with the loop below this proves completeness: 55 children, each with a known id and
    // none repeated, cover all 55 parameters.
    if (tree.getNumChildren() != parameterCount)
        return;
    std::set<juce::String> seen;
    for (int i = 0; i < tree.getNumChildren(); ++i)
    {
        const auto child = tree.getChild (i);
        const auto id = child.getProperty (idKey).toString();
        auto* param = dynamic_cast<juce::RangedAudioParameter*> (apvts.getParameter (id));
        if (child.getType() != paramType || param == nullptr || ! seen.insert (id).second || ! child.hasProperty (valueKey))
            return;
        // Saved values are in the parameter's own units, such as Hz or a choice index, so they are
        // compared with the range's ends and not with 0 to 1.
        const auto& range = param->getNormalisableRange();
        if (! cue::strictNumber (child.getProperty (valueKey).toString(), value) || value < range.start || value > range.end)
            return;
    }

    // The plan is decoded before anything is replaced, so a bad plan refuses the whole state and
    // parameters never change without it.
    auto score = std::make_unique<cue::Score>();
    const auto planJson = juce::JSON::parse (tree.getProperty (planKey).toString());
    if (! cue::decodePlan (planJson, *score))
        return;

    // The plan lives in planText; left in the tree, it would be a second copy that later commits
    // do not update.
    tree.removeProperty (planKey, nullptr);
    tree.removeProperty (timelineKey, nullptr);
    apvts.replaceState (tree);
    // Cancels a count requested under the previous state.
    countRequest.store (-1);
    commitPlan (*score, planJson);
}
