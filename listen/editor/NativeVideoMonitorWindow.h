// One received video source shown big, in its own window (a second screen, full screen):
// the live sources as buttons, the picture fitted or filled, who is speaking and the
// studio's transport time. Polls the session 30 times a second while visible.
#pragma once

#include "TovelListenAudioProcessorEditor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

class TovelListenAudioProcessorEditor::NativeVideoMonitorWindow : public juce::DocumentWindow
{
public:
    struct SourceItem
    {
        juce::String key, label;
    };

    class MonitorContent : public juce::Component, public juce::Timer
    {
    public:
        MonitorContent (TovelListenAudioProcessor&, NativeVideoMonitorWindow&);
        ~MonitorContent() override;

        void paint (juce::Graphics&) override;
        void resized() override;
        bool keyPressed (const juce::KeyPress&) override;
        void timerCallback() override;

        void showSource (const juce::String& key);
        void startUpdates();
        void rebuildSources();
        void poll();
        void updateFullScreenLabel();

        // Seen by tests.
        const juce::String& getSelectedKey() const noexcept { return selectedKey; }
        const juce::String& getStatusText() const noexcept { return statusText; }
        const juce::String& getSpeakingText() const noexcept { return speakingText; }
        const juce::Image& getFrameImage() const noexcept { return frameImage; }
        const std::vector<SourceItem>& getSources() const noexcept { return sources; }
        bool isFillMode() const noexcept { return fillMode; }
        juce::TextButton& getFitButton() noexcept { return fitButton; }
        juce::TextButton& getFullScreenButton() noexcept { return fullScreenButton; }
        const juce::OwnedArray<juce::TextButton>& getSourceButtons() const noexcept { return sourceButtons; }
        // Where the picture goes in the video area (fit or fill), or empty.
        juce::Rectangle<float> pictureBounds() const;

        static juce::String formatPlayhead (std::uint32_t ms);
        // The window's face: one with Chinese glyphs when the system has one.
        juce::Font font (float height, bool bold) const;
        struct ChineseFace;

    private:
        void styleButton (juce::TextButton&, bool selected);
        void restyleButtons();
        void select (const juce::String& key);

        std::shared_ptr<const ChineseFace> chineseFace;
        std::unique_ptr<juce::LookAndFeel> lookAndFeel; // outlives the buttons
        TovelListenAudioProcessor& processor;
        NativeVideoMonitorWindow& window;
        juce::OwnedArray<juce::TextButton> sourceButtons;
        std::vector<SourceItem> sources;
        juce::String sourceSignature;
        juce::String selectedKey;
        std::uint32_t lastSeq = 0;
        juce::Image frameImage;
        juce::String speakingText, statusText;
        bool hostPlaying = false;
        int topBarEnd = 10;
        bool fillMode = false;
        juce::TextButton fitButton, fullScreenButton;
    };

    explicit NativeVideoMonitorWindow (TovelListenAudioProcessor&);
    ~NativeVideoMonitorWindow() override;

    void closeButtonPressed() override;
    void showSource (const juce::String& key, bool fullScreen);
    void hideMonitor();
    bool isInFullScreen() const;
    void setInFullScreen (bool);
    MonitorContent& getContent() noexcept { return *content; }

private:
    TovelListenAudioProcessor& processor;
    MonitorContent* content = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NativeVideoMonitorWindow)
};
