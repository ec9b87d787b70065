// What the editor tests share: a message thread, private preference and preset folders,
// a real processor and an editor driven through the page's native function.
#pragma once

#include <TovelListenAudioProcessor.h>
#include <TovelListenAudioProcessorEditor.h>

#include <gtest/gtest.h>

#include <memory>

namespace editor_test {

juce::String zh (const char* s);
juce::var obj (std::initializer_list<std::pair<const char*, juce::var>> members = {});
juce::var parse (const juce::String& json);
void pumpMessages (int ms);

class EditorTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // A processor of the given wrapper type and, unless asked not to, its editor.
    void makeProcessor (juce::AudioProcessor::WrapperType type = juce::AudioProcessor::wrapperType_VST3);
    TovelListenAudioProcessorEditor& open();
    void close();

    juce::var call (const juce::String& command, const juce::var& data = obj());
    static juce::String errorOf (const juce::var& answer);

    juce::File home, prefsDir;
    juce::ScopedJuceInitialiser_GUI juce;
    std::unique_ptr<TovelListenAudioProcessor> processor;
    std::unique_ptr<TovelListenAudioProcessorEditor> editor;
    double clockMs = 1000.0;
};

} // namespace editor_test
