// The Comp editor over a real processor, with a scratch home (legacy settings, preferences,
// user presets) per test, driven through the native-function body the page calls.
#pragma once

#include "EditorWebView.h"
#include "TovelCompAudioProcessorEditor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

namespace juce {
// Declared here so that pumpMessages can call it; the definition has to come from the JUCE library
// the test links.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace comp_editor_test {

inline juce::String zh (const char* s) { return juce::String::fromUTF8 (s); }

// Dispatches messages for at least ms milliseconds. It sleeps only when the queue is empty, and a
// slow message handler can make it overrun.
inline void pumpMessages (int ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (ms);
    while (std::chrono::steady_clock::now() < end)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
}

// SetUp redirects the environment and prepares a processor, but makes no editor. A test first
// writes the state, preferences or legacy file it wants the editor to start from, then calls
// open(), and only then call(), until() or listenStatus(), which all use the editor.
class CompEditorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Set before an editor exists, because the tests call invokeNative directly and need no
        // page.
        tovel::shell::setEditorWebViewsEnabled (false);
        // createTempFile only picks an unused name; the directory is made by the next call.
        home = juce::File::createTempFile ("comp-editor");
        home.createDirectory();
        prefsDir = home.getChildFile ("prefs");
        ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
        ::setenv ("XDG_CONFIG_HOME", home.getChildFile ("config").getFullPathName().toRawUTF8(), 1);
        ::setenv ("TOVEL_TEST_PREFERENCES_DIR", prefsDir.getFullPathName().toRawUTF8(), 1);
        // Made after the environment variables are set, so that paths looked up from here on
        // resolve inside the scratch home.
        processor = std::make_unique<TovelCompAudioProcessor>();
        processor->setRateAndBufferSizeDetails (48000.0, 480);
        processor->prepareToPlay (48000.0, 480);
    }

    void TearDown() override
    {
        // The editor refers to the processor and must go first. Its destructor can still save a
        // pending resize, so the scratch home is deleted last.
        editor.reset();
        processor->releaseResources();
        processor.reset();
        home.deleteRecursively();
    }

    TovelCompAudioProcessorEditor& open()
    {
        // On a second open() the new editor is built before the old one is destroyed, since the
        // assignment comes after the construction.
        editor = std::make_unique<TovelCompAudioProcessorEditor> (*processor);
        return *editor;
    }

    // The default argument is evaluated at each call, so every call without data gets its own
    // empty object rather than a void value.
    juce::var call (const juce::String& command, const juce::var& data = juce::var (new juce::DynamicObject()))
    {
        return editor->invokeNative ({ command, data });
    }

    // Malformed JSON gives a void var, not an exception.
    static juce::var obj (const juce::String& json) { return juce::JSON::parse (json); }
    // Empty when the answer has no "error" property, which is how the tests recognise success.
    static juce::String errorOf (const juce::var& answer) { return answer.getProperty ("error", {}).toString(); }

    // Writes the parameter directly, past the editor's range checks and gestures; the value is in
    // plain units.
    void setParam (const char* id, float plain)
    {
        auto* param = processor->parameters.getParameter (id);
        param->setValueNotifyingHost (param->convertTo0to1 (plain));
    }

    float value (const char* id) { return processor->parameters.getRawParameterValue (id)->load(); }

    juce::File prefsFile() const { return prefsDir.getChildFile ("Tovel Comp.json"); }

    void writePrefs (const juce::String& json)
    {
        prefsDir.createDirectory();
        // A failed ASSERT leaves only this helper: the failure is recorded, but the calling test
        // runs on.
        ASSERT_TRUE (prefsFile().replaceWithText (json));
    }

    void writeLegacy (const juce::String& entries)
    {
        const auto file = TovelCompAudioProcessorEditor::legacySettingsFile();
        file.getParentDirectory().createDirectory();
        // The entries are inserted unescaped, so a test can pass broken XML on purpose.
        ASSERT_TRUE (file.replaceWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>" + entries + "</PROPERTIES>\n"));
    }

    // Runs blocks of `block` frames through the processor, each filled by f(frame index).
    void play (double seconds, const std::function<float (int)>& f, int block = 480)
    {
        juce::AudioBuffer<float> buffer (2, block);
        juce::MidiBuffer midi;
        // Whole blocks are run: 0.1 s is 4800 frames, or ten blocks of 480, and a remainder would
        // be rounded up to a full block.
        const int total = (int) (seconds * 48000.0);
        for (int start = 0; start < total; start += block)
        {
            for (int i = 0; i < block; ++i)
                buffer.setSample (0, i, f (start + i)), buffer.setSample (1, i, f (start + i));
            processor->processBlock (buffer, midi);
        }
    }

    // Pumps messages and ticks the editor's timer until the condition holds or time runs out.
    bool until (const std::function<bool()>& done, int ms)
    {
        // The condition is tested only after a pump and a tick, so with ms at 0 the result is
        // false without a test.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (ms);
        while (std::chrono::steady_clock::now() < end)
        {
            pumpMessages (5);
            editor->tick();
            if (done())
                return true;
        }
        return false;
    }

    juce::String listenStatus() { return call ("state")["listen"]["status"].toString(); }

    // Declared first and so destroyed last: JUCE's message system outlives the processor and the
    // editor.
    juce::ScopedJuceInitialiser_GUI gui;
    juce::File home, prefsDir;
    std::unique_ptr<TovelCompAudioProcessor> processor;
    std::unique_ptr<TovelCompAudioProcessorEditor> editor;
};

// A pulsing 220 Hz tone around -12 dBFS: enough level and movement for the assistant.
inline float programme (int i)
{
    // The envelope swings between 0.05 and 0.45 twice a second; its mean of 0.25 is the -12 dBFS.
    const double t = i / 48000.0;
    const double envelope = 0.25 + 0.2 * std::sin (2.0 * juce::MathConstants<double>::pi * 2.0 * t);
    return (float) (envelope * std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * t));
}

} // namespace comp_editor_test
