// The editors the host test opens: one row per plug-in and format, and per Standalone.
// An editor's size here is the size it opens at; the paths come from the build.
#pragma once

namespace tovel_test {

struct EditorRow
{
    const char* name; // the test's name
    const char* product; // what the editor's lines are tagged with
    const char* format; // "vst3", "lv2" or "standalone"
    const char* path; // bundle, or the Standalone program
    const char* uri; // LV2 URI ("" otherwise)
    int width, height;
    int cycles; // open/close cycles (Standalone: launches)
    const char* frameEvent = "tovelFrame"; // the event the editor pushes to its page
};

inline const EditorRow editorRows[] = {
    { "EqVst3", "Tovel EQ", "vst3", TOVEL_EQ_VST3, "", 1100, 750, 2 },
    { "EqLv2", "Tovel EQ", "lv2", TOVEL_EQ_LV2, TOVEL_LV2_URI_BASE "/eq", 1100, 750, 2 },
    { "EqStandalone", "Tovel EQ", "standalone", TOVEL_EQ_STANDALONE, "", 1100, 750, 2 },
    { "CompVst3", "Tovel Comp", "vst3", TOVEL_COMP_VST3, "", 1100, 750, 2 },
    { "CompLv2", "Tovel Comp", "lv2", TOVEL_COMP_LV2, TOVEL_LV2_URI_BASE "/comp", 1100, 750, 2 },
    { "CompStandalone", "Tovel Comp", "standalone", TOVEL_COMP_STANDALONE, "", 1100, 750, 2 },
    { "ReverbVst3", "Tovel Reverb", "vst3", TOVEL_REVERB_VST3, "", 1100, 700, 2 },
    { "ReverbLv2", "Tovel Reverb", "lv2", TOVEL_REVERB_LV2, TOVEL_LV2_URI_BASE "/reverb", 1100, 700, 2 },
    { "ReverbStandalone", "Tovel Reverb", "standalone", TOVEL_REVERB_STANDALONE, "", 1100, 700, 2 },
    { "DelayVst3", "Tovel Delay", "vst3", TOVEL_DELAY_VST3, "", 1100, 750, 2 },
    { "DelayLv2", "Tovel Delay", "lv2", TOVEL_DELAY_LV2, TOVEL_LV2_URI_BASE "/delay", 1100, 750, 2 },
    { "DelayStandalone", "Tovel Delay", "standalone", TOVEL_DELAY_STANDALONE, "", 1100, 750, 2 },
    { "CueVst3", "Tovel Cue", "vst3", TOVEL_CUE_VST3, "", 780, 540, 20 },
    { "CueLv2", "Tovel Cue", "lv2", TOVEL_CUE_LV2, TOVEL_LV2_URI_BASE "/cue", 780, 540, 2 },
    { "CueStandalone", "Tovel Cue", "standalone", TOVEL_CUE_STANDALONE, "", 780, 540, 2 },
    // Scale 0.65; the application's window is 28 taller.
    { "ListenVst3", "Tovel Listen", "vst3", TOVEL_LISTEN_VST3, "", 715, 455, 2 },
    { "ListenLv2", "Tovel Listen", "lv2", TOVEL_LISTEN_LV2, TOVEL_LV2_URI_BASE "/listen", 715, 455, 2 },
    { "ListenStandalone", "Tovel Listen", "standalone", TOVEL_LISTEN_STANDALONE, "", 715, 483, 2 },
};

} // namespace tovel_test
