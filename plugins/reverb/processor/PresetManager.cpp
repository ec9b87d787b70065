/*
 * Supplies presets as lists of parameter ID and plain value, from a built-in table or from XML
 * files, and writes the current parameters back out as such files. Both sources produce the same
 * ReverbPreset record of 17 values, which applyPreset sends to the host one parameter at a time.
 * Bypass is not part of a record, so loading a preset leaves it as it is. A file is read
 * completely into a local record before the caller sees anything, and one unreadable value rejects
 * the whole file.
 */
#include "PresetManager.h"

#include "Params.h"
#include "StateCompatibility.h"

#include "FileHelpers.h"
#include "PresetFolder.h"

#include <array>
#include <cmath>

// Scans in order and returns the first match. readUserPreset relies on this to test category and
// mode by ID.
float ReverbPreset::get (const juce::String& id, float otherwise) const
{
    for (const auto& [key, value] : values)
        if (key == id)
            return value;
    return otherwise;
}

namespace PresetManager {

namespace {

using Values = std::array<float, 15>;

// Plain ranges of the 17 preset values, in parameter order.
constexpr float valueMinimum[17] = { 0, 0, 0.2f, 0, 0, 1000, -24, 100, 0.25f, 0, 0, 0, 0, 0.1f, 0, 10, 1000 };
// Same index as valueMinimum and allIds: index 2 is decay, so a file with 45 there is read as 20
// and one with 0.1 as 0.2.
constexpr float valueMaximum[17] = { 3, 2, 20, 250, 100, 20000, 0, 10000, 4, 100, 100, 100, 100, 10, 100, 1500, 20000 };

// Builds one record in allIds order. Category and mode come as separate arguments, and v holds the
// other 15 values by position, so a swapped pair in a row would land on the wrong parameters
// without a compile error.
ReverbPreset makePreset (const char* name, const char* description, const char* family, int category, int mode,
                         const Values& v)
{
    ReverbPreset p;
    // The explicit UTF-8 pointer is needed for the Chinese text; a plain const char* is taken as
    // ASCII by juce::String.
    p.name = juce::String (juce::CharPointer_UTF8 (name));
    p.description = juce::String (juce::CharPointer_UTF8 (description));
    p.family = family;
    p.values.reserve (17);
    p.values.emplace_back (Params::IDs::CATEGORY, (float) category);
    p.values.emplace_back (Params::IDs::MODE, (float) mode);
    // The offset skips category and mode: v[0] goes to allIds[2], decay, and v[14] to allIds[16],
    // high_cut.
    for (int i = 0; i < 15; ++i)
        p.values.emplace_back (Params::allIds[i + 2], v[(size_t) i]);
    return p;
}

// Gives the same result as pushing makePreset directly; the table uses both spellings.
void appendDefinition (std::vector<ReverbPreset>& list, const char* name, const char* description, const char* family,
                       int category, int mode, const Values& v)
{
    list.push_back (makePreset (name, description, family, category, mode, v));
}

} // namespace

const std::vector<ReverbPreset>& getFactoryPresetsInternal()
{
    // Built on the first call and kept until the program ends, so references to it stay valid. The
    // editor's IDs number this list from native-factory-0, so reordering rows changes which preset
    // an ID means.
    static const std::vector<ReverbPreset> presets = [] {
        std::vector<ReverbPreset> l;
        l.reserve (28);
        // decay, predelay, mix, high_freq, high_shelf, bass_freq, bass_mult, size, attack,
        // early_diff, late_diff, mod_rate, mod_depth, low_cut, high_cut
        appendDefinition (l, "丝滑板式 · 基准", "清晰起音与温暖细密的丝滑板式基准；插入比例 24%，可按需要调节 Mix。", "Plate", 0, 0,
                          { 2.39f, 15, 24, 6500, -10, 280, 1, 100, 30, 100, 100, 0.8f, 20, 60, 10500 });
        appendDefinition (l, "丝滑板式 · 温暖人声", "保留字头间隔，控制中低频积累，适合主唱插入或发送起手。", "Plate", 0, 0,
                          { 2.1f, 28, 22, 6000, -10, 260, 0.85f, 90, 35, 100, 100, 0.65f, 15, 110, 9500 });
        appendDefinition (l, "丝滑板式 · 军鼓短板", "较快建立与较短尾音，保留鼓身和沙带纹理。", "Plate", 0, 0,
                          { 1.15f, 7, 20, 6800, -8, 240, 0.9f, 80, 10, 90, 100, 0.75f, 12, 90, 11000 });
        l.push_back (makePreset ("经典钢板 · 基准", "保留颗粒与轮廓，中低频尾音温和收束。", "Plate", 0, 1,
                                 { 2.2f, 16, 22, 6800, -8, 280, 0.95f, 100, 25, 95, 100, 0.7f, 18, 80, 10500 }));
        // The description states the 32 ms predelay, the second number of the row, so both must
        // change together.
        l.push_back (makePreset ("经典钢板 · 亮丽人声", "32ms 预延迟推开字头，钢板高频亮泽让主唱穿透混音。", "Plate", 0, 1,
                                 { 2.45f, 32, 23, 7200, -6, 260, 0.9f, 95, 30, 100, 100, 0.65f, 16, 120, 11500 }));
        l.push_back (makePreset ("经典钢板 · 铜管瞬态", "干脆明快的钢板密度与反射，突出铜管与打击乐存在感。", "Plate", 0, 1,
                                 { 1.45f, 18, 20, 7000, -8, 250, 0.85f, 88, 12, 90, 95, 0.55f, 12, 100, 11000 }));
        l.push_back (makePreset ("录音室 · 自然基准", "紧凑自然的公共空间，保留音头与近处反射。", "Room", 1, 0,
                                 { 0.68f, 4, 18, 6800, -6, 250, 0.9f, 85, 18, 100, 100, 0.45f, 12, 55, 11500 }));
        l.push_back (makePreset ("录音室 · 贴近人声", "短而贴近的人声空间，减少低频与齿音堆积。", "Room", 1, 0,
                                 { 0.48f, 10, 15, 6200, -8, 250, 0.85f, 68, 12, 100, 100, 0.35f, 8, 95, 10000 }));
        l.push_back (makePreset ("录音室 · 原声吉他", "贴耳且具木质共鸣的拾音房间感，增强原声弦乐融合度。", "Room", 1, 0,
                                 { 0.92f, 14, 17, 6500, -7, 260, 0.92f, 78, 20, 92, 98, 0.42f, 10, 85, 10800 }));
        l.push_back (makePreset ("现场房间 · 开阔基准", "更开阔的反射间距和鲜活尾音。", "Room", 1, 1,
                                 { 1.35f, 6, 20, 6800, -6, 250, 1, 100, 32, 90, 100, 0.55f, 15, 50, 11500 }));
        l.push_back (makePreset ("现场房间 · 鼓组空间", "保留鼓组瞬态与宽度，控制房间金属感。", "Room", 1, 1,
                                 { 0.88f, 3, 22, 7200, -6, 250, 0.9f, 82, 10, 78, 100, 0.5f, 10, 70, 11500 }));
        l.push_back (makePreset ("现场房间 · 钢琴拾音", "立体声远距话筒的生动房间余韵，保持中音区清晰透明。", "Room", 1, 1,
                                 { 1.55f, 14, 19, 6400, -7, 260, 0.98f, 92, 24, 90, 96, 0.48f, 12, 60, 10500 }));
        // The description quotes the mix of 24.8, the third number, so a new value needs new text.
        appendDefinition (l, "音乐厅 · 标准基准", "已认可音乐厅声音的固定对照；插入比例24.8%，纯湿比较时将Mix设为100%。", "Hall", 2, 0,
                          { 3.99f, 20, 24.8f, 6000, -24, 300, 1.5f, 100, 50, 100, 100, 2.53f, 38, 10, 8010 });
        appendDefinition (l, "音乐厅 · 贴近人声", "短而柔和的后方支撑，保留歌词轮廓。", "Hall", 2, 0,
                          { 1.75f, 28, 18, 6000, -12, 280, 1, 80, 25, 90, 100, 0.85f, 18, 100, 8600 });
        appendDefinition (l, "音乐厅 · 抒情人声", "较深的尾音与较清楚的字头，适合留白较多的编曲。", "Hall", 2, 0,
                          { 3.2f, 38, 22, 5600, -14, 280, 1.1f, 100, 55, 100, 100, 1.1f, 24, 95, 8400 });
        appendDefinition (l, "音乐厅 · 清晰钢琴", "减少踏板中低频叠加，保留敲击与和声层次。", "Hall", 2, 0,
                          { 2.15f, 18, 17, 6500, -10, 260, 1.05f, 90, 30, 85, 100, 0.55f, 12, 65, 9500 });
        appendDefinition (l, "音乐厅 · 宽阔钢琴", "更慢展开的独奏空间，保留温暖并减少调制摆动。", "Hall", 2, 0,
                          { 3.8f, 24, 23, 5800, -12, 280, 1.18f, 100, 62, 100, 100, 0.7f, 18, 55, 8800 });
        appendDefinition (l, "音乐厅 · 柔和弦乐", "连贯的弦乐包围感，适度调制融合声部。", "Hall", 2, 0,
                          { 3.6f, 16, 21, 5400, -12, 280, 1.1f, 100, 68, 100, 100, 0.85f, 26, 75, 8400 });
        appendDefinition (l, "音乐厅 · 室内乐融合", "较短、较靠前的公共空间，适合多声部共用。", "Hall", 2, 0,
                          { 1.55f, 12, 15, 6400, -10, 270, 1, 75, 20, 82, 92, 0.45f, 10, 65, 9600 });
        // Category 2 with mode 2 also raises the tail estimate by 1.35: 2 x 7.5 x 1.08 x 1.35 + 1
        // is about 22.9 seconds.
        appendDefinition (l, "教堂 · 温暖圣咏", "较慢建立并控制低频尾音，适合持续人声与弦乐。", "Hall", 2, 2,
                          { 7.5f, 25, 24, 5200, -12, 270, 1.08f, 100, 65, 100, 100, 0.8f, 24, 75, 8200 });
        appendDefinition (l, "教堂 · 深远穹顶", "更长的氛围尾音，适合留白、持续弦乐与合唱。", "Hall", 2, 2,
                          { 10, 35, 22, 4800, -14, 280, 1.02f, 100, 82, 100, 100, 0.55f, 28, 85, 7600 });
        appendDefinition (l, "教堂 · 管风琴圣殿", "充沛的中低频厚度与庄严尾音，适合管风琴、圣咏与厚重合成器铺底。", "Hall", 2, 2,
                          { 8.5f, 30, 26, 5000, -12, 260, 1.15f, 100, 75, 100, 100, 0.65f, 26, 55, 7800 });
        l.push_back (makePreset ("柔暖回声室 · 自然基准", "柔暖细密的回声室基准，适合先判断整体空间。", "Chamber", 3, 0,
                                 { 2.1f, 15, 22, 6200, -9, 280, 1.08f, 100, 35, 100, 100, 0.6f, 20, 60, 10000 }));
        l.push_back (makePreset ("柔暖回声室 · 人声包裹", "让人声后方形成柔和包裹，保留字头。", "Chamber", 3, 0,
                                 { 1.85f, 28, 20, 6000, -10, 260, 0.98f, 90, 42, 100, 100, 0.45f, 15, 95, 9400 }));
        l.push_back (makePreset ("柔暖回声室 · 弦乐余韵", "较慢展开的连续尾声，融合弦乐声部。", "Chamber", 3, 0,
                                 { 2.8f, 18, 24, 6200, -9, 280, 1.12f, 100, 65, 100, 100, 0.4f, 22, 65, 10000 }));
        l.push_back (makePreset ("石质回声室 · 开阔基准", "清晰墙面轮廓与更大的反射跨度。", "Chamber", 3, 1,
                                 { 2.3f, 12, 21, 7200, -8, 280, 1.02f, 100, 30, 90, 100, 0.55f, 15, 65, 11500 }));
        l.push_back (makePreset ("石质回声室 · 军鼓轮廓", "短尾、鲜明起音和受控的鼓身。", "Chamber", 3, 1,
                                 { 1.05f, 8, 19, 7500, -8, 240, 0.85f, 80, 15, 80, 95, 0.7f, 12, 105, 11500 }));
        l.push_back (makePreset ("石质回声室 · 钢琴空间", "在敲击轮廓后展开清晰、稳定的空间。", "Chamber", 3, 1,
                                 { 1.75f, 18, 18, 6600, -8, 260, 0.98f, 95, 45, 100, 100, 0.4f, 12, 75, 10500 }));
        return l;
    }();
    return presets;
}

juce::File getUserPresetDirectory()
{
    return tovel::shell::userConfigFolder().getChildFile ("Tovel Audio").getChildFile ("Tovel Reverb").getChildFile ("Presets");
}

// Cleans the name, makes the folder, then writes a marked copy of the live tree under an unused
// file name.
juce::String saveUserPreset (const juce::String& name, juce::AudioProcessorValueTreeState& parameters,
                             const juce::File& folder)
{
    // Trimmed again after the cut, since character 80 may be a blank. A name of blanks or illegal
    // characters alone ends up empty and is refused.
    const auto legal = juce::File::createLegalFileName (name.trim()).substring (0, 80).trim();
    // A leading dot would hide the file (and "." or ".." would name a folder).
    if (legal.isEmpty() || legal.startsWithChar ('.'))
        return {};
    if (folder.createDirectory().failed())
        return {};
    // If the name is taken, a number in brackets is added, as in Warm Hall (2).
    const auto target = folder.getNonexistentChildFile (legal, fileExtension, true);
    auto copy = parameters.copyState();
    // Without this mark readUserPreset would take the file for an older one and turn a plate saved
    // with mode 1 into mode 0.
    copy.setProperty ("plateStyleVersion", 1, nullptr);
    auto xml = copy.createXml();
    if (! copy.isValid() || xml == nullptr)
        return {};

    const bool written = tovel::shell::replaceFileAtomically (target, xml->toString());
    return written ? target.getFullPathName() : juce::String();
}

// The out record is assigned only on success. Unlike isValid, which rejects out-of-range values in
// a session, this clamps them.
bool readUserPreset (const juce::File& file, ReverbPreset& out)
{
    if (! file.existsAsFile() || file.getSize() > maximumFileBytes)
        return false;
    auto xml = juce::parseXML (file);
    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase ("Parameters"))
        return false;

    ReverbPreset p;
    p.name = file.getFileNameWithoutExtension();
    p.family = "User";
    juce::String categoryText, modeText;
    for (int i = 0; i < 17; ++i)
    {
        const juce::String id (Params::allIds[i]);
        // Found by ID, so the order of elements does not matter, and a stored bypass is not looked
        // at.
        auto* child = xml->getChildByAttribute ("id", id);
        double v = 0.0;
        if (child == nullptr || ! state_compatibility::parseNumber (child->getStringAttribute ("value"), v)
            || ! std::isfinite (v))
            return false;
        // Clamped first, then rounded, so a mode of 2.7 becomes 2 and 1.5 becomes 2.
        v = juce::jlimit ((double) valueMinimum[i], (double) valueMaximum[i], v);
        if (i < 2)
            v = std::round (v);
        p.values.emplace_back (id, (float) v);
    }
    // Older files kept the plate styles as modes 1 and 2: both are Modern Silk now.
    if (! xml->hasAttribute ("plateStyleVersion") && p.get (Params::IDs::CATEGORY) == 0.0f && p.get (Params::IDs::MODE) >= 1.0f)
        for (auto& [id, v] : p.values)
            if (id == Params::IDs::MODE)
                v = 0.0f;
    out = std::move (p);
    return true;
}

std::vector<UserPreset> listUserPresets (const juce::File& folder)
{
    std::vector<UserPreset> list;
    for (const auto& f : tovel::shell::PresetFolder (folder, fileExtension).files())
    {
        // Matches saveUserPreset, which refuses names with a leading dot.
        if (f.isHidden() || f.getFileName().startsWithChar ('.'))
            continue;
        UserPreset u;
        u.file = f;
        if (readUserPreset (f, u.preset))
            list.push_back (std::move (u));
    }
    return list;
}

void applyPreset (const ReverbPreset& preset, juce::AudioProcessorValueTreeState& parameters)
{
    for (const auto& [id, value] : preset.values)
        if (auto* p = parameters.getParameter (id))
        {
            const auto& range = p->getNormalisableRange();
            // Values that are not finite fall to the start of the range, because jlimit cannot
            // bring NaN back inside it.
            const float plain = juce::jlimit (range.start, range.end, std::isfinite (value) ? value : range.start);
            // The host expects the change between begin and end, and takes values from 0 to 1,
            // hence the conversion from the plain one.
            p->beginChangeGesture();
            p->setValueNotifyingHost (range.convertTo0to1 (plain));
            p->endChangeGesture();
        }
}

} // namespace PresetManager
