/*
 * Gives each editor test a temporary home folder and drives a real processor and editor through
 * the same native function the page calls. SetUp() redirects the environment before either object
 * exists, open() makes whatever is lacking and ties the editor to the fixture's clock, and close()
 * must come before the processor is released. Time in the editor moves only when a test changes
 * clockMs, while pumpMessages() runs on real time.
 */
#include "EditorTestSupport.h"

#include "EditorWebView.h"

#include <chrono>
#include <cstdlib>
#include <thread>

namespace juce {
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace editor_test {

juce::String zh (const char* s) { return juce::String::fromUTF8 (s); }

juce::var obj (std::initializer_list<std::pair<const char*, juce::var>> members)
{
    auto o = juce::var (new juce::DynamicObject());
    for (const auto& [key, value] : members)
        o.getDynamicObject()->setProperty (key, value);
    return o;
}

juce::var parse (const juce::String& json) { return juce::JSON::parse (json); }

// Sleeps only when the queue is empty, so waiting messages are handled without delay. A slow
// message can make the call last longer than asked.
void pumpMessages (int ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (ms);
    while (std::chrono::steady_clock::now() < end)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
}

void EditorTest::SetUp()
{
    tovel::shell::setEditorWebViewsEnabled (false);
    home = juce::File::createTempFile ("listen-editor");
    home.createDirectory();
    prefsDir = home.getChildFile ("prefs");
    ::setenv ("XDG_CONFIG_HOME", home.getFullPathName().toRawUTF8(), 1);
    ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    ::setenv ("TOVEL_TEST_PREFERENCES_DIR", prefsDir.getFullPathName().toRawUTF8(), 1);
}

void EditorTest::TearDown()
{
    close();
    processor.reset();
    home.deleteRecursively();
}

void EditorTest::makeProcessor (juce::AudioProcessor::WrapperType type)
{
    juce::AudioProcessor::setTypeOfNextNewPlugin (type);
    processor = std::make_unique<TovelListenAudioProcessor>();
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
}

TovelListenAudioProcessorEditor& EditorTest::open()
{
    if (processor == nullptr)
        makeProcessor();
    editor = std::make_unique<TovelListenAudioProcessorEditor> (*processor);
    editor->setClockForTesting ([this] { return clockMs; });
    return *editor;
}

// The processor hears of the editor's end while both still exist. Without an editor this does
// nothing, so TearDown() can always call it.
void EditorTest::close()
{
    if (editor != nullptr)
        processor->editorBeingDeleted (editor.get());
    editor.reset();
}

juce::var EditorTest::call (const juce::String& command, const juce::var& data)
{
    return editor->invokeNative ({ command, data });
}

// Empty both for an answer without an error and for one that is no object.
juce::String EditorTest::errorOf (const juce::var& answer)
{
    return answer.getDynamicObject() != nullptr ? answer["error"].toString() : juce::String();
}

} // namespace editor_test
