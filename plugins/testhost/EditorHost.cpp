// tovel-plugin-editor-host: loads a built plug-in (VST3 or LV2) as a host would, runs audio
// through it on a thread of its own the whole time, and opens and closes its editor in a
// window of the editor's size when told to on standard input:
//
//   open   ->  "opened <X window id> <width> <height>"  (after the window is on screen)
//   close  ->  "closed"                                   (editor deleted, window gone)
//   quit   ->  "unloaded", exit 0                         (also at end of input)
//   param <name> -> "param <name> <value>"                (by display name, normalised)
//   size <w> <h>  (resizes the open editor as a host would; no answer)
//   state <text>  -> "state <text> found|missing"         (in the plug-in's saved state, also
//                    inside the base64 blocks the VST3 and LV2 hosts wrap it in)
//
// Anything the plug-in writes shares the same output, so a test reads both in order.
// Usage: tovel-plugin-editor-host vst3|lv2 <bundle> [lv2 uri]

#include "PluginTestHost.h"

#include <atomic>
#include <cctype>
#include <cmath>
#include <iostream>
#include <string>
#include <thread>

using namespace tovel_test;

namespace {

void say (const juce::String& line)
{
    std::cout << line << std::endl;
}

// Feeds the plug-in a quiet tone in real-time-sized blocks until stopped, as a host's audio
// thread would while the editor comes and goes on the message thread.
class AudioThread
{
public:
    explicit AudioThread (juce::AudioPluginInstance& p) : plugin (p), thread ([this] { run(); }) {}

    ~AudioThread()
    {
        running = false;
        thread.join();
    }

private:
    void run()
    {
        constexpr int blockSize = 512;
        const int channels = std::max (2, std::max (plugin.getTotalNumInputChannels(), plugin.getTotalNumOutputChannels()));
        juce::AudioBuffer<float> block (channels, blockSize);
        juce::MidiBuffer midi;
        double phase = 0.0;

        while (running)
        {
            block.clear();
            for (int i = 0; i < blockSize; ++i, phase += 2.0 * juce::MathConstants<double>::pi * 440.0 / 48000.0)
                for (int ch = 0; ch < 2; ++ch)
                    block.setSample (ch, i, 0.1f * (float) std::sin (phase));
            midi.clear();
            plugin.processBlock (block, midi);
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        }
    }

    juce::AudioPluginInstance& plugin;
    std::atomic<bool> running { true };
    std::thread thread;
};

class EditorWindow : public juce::Component, private juce::Timer
{
public:
    explicit EditorWindow (juce::AudioProcessorEditor* e) : editor (e)
    {
        setOpaque (true);
        addAndMakeVisible (*editor);
        setSize (editor->getWidth(), editor->getHeight());
        setTopLeftPosition (40, 40);
        addToDesktop (juce::ComponentPeer::windowAppearsOnTaskbar);
        setVisible (true);
        startTimer (300);
    }

    ~EditorWindow() override
    {
        // The editor goes first, as hosts close a plug-in's view before its window.
        removeChildComponent (editor.get());
        editor = nullptr;
    }

    void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::black); }

    // Follows an editor that sizes itself after it was shown.
    void childBoundsChanged (juce::Component* child) override
    {
        if (child == editor.get())
            setSize (editor->getWidth(), editor->getHeight());
    }

private:
    void timerCallback() override
    {
        stopTimer();
        auto* peer = getPeer();
        const auto id = peer != nullptr ? (juce::pointer_sized_uint) peer->getNativeHandle() : 0;
        say ("opened " + juce::String ((juce::uint64) id) + " " + juce::String (getWidth()) + " " + juce::String (getHeight()));
    }

public:
    // As a host resizes a plug-in's view.
    void resizeEditor (int width, int height) { editor->setSize (width, height); }

private:
    std::unique_ptr<juce::AudioProcessorEditor> editor;
};

// A JUCE application, as hosts built on the framework are: it sets up Xlib for threads and
// keeps X errors from ending the process, which a plain program would not.
class EditorHostApplication : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override { return "tovel-plugin-editor-host"; }
    const juce::String getApplicationVersion() override { return "1"; }
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise (const juce::String&) override
    {
        const auto args = getCommandLineParameterArray();

        if (args.size() < 2 || (args[0] != "vst3" && args[0] != "lv2"))
        {
            std::cerr << "usage: tovel-plugin-editor-host vst3|lv2 <bundle> [lv2 uri]" << std::endl;
            return fail();
        }

        juce::String error;
        plugin = host.load (args[0] == "vst3" ? PluginFormat::vst3 : PluginFormat::lv2, args[1], 48000, 512, error, args[2]);

        if (plugin == nullptr)
        {
            std::cerr << "cannot load: " << error << std::endl;
            return fail();
        }

        say ("loaded " + plugin->getName());
        audio = std::make_unique<AudioThread> (*plugin);

        // Commands are read off the message thread and each is run on it; the end of input
        // counts as "quit". Detached: it may still wait for input when the host ends.
        std::thread ([] {
            std::string line;
            while (std::getline (std::cin, line) && line != "quit")
                juce::MessageManager::callAsync ([line] { current().handle (line); });
            juce::MessageManager::callAsync ([] { current().handle ("quit"); });
        }).detach();
    }

    void shutdown() override
    {
        window = nullptr;
        audio = nullptr;

        if (plugin != nullptr)
        {
            plugin->releaseResources();
            plugin = nullptr;
            say ("unloaded");
        }
    }

    void systemRequestedQuit() override { quit(); }

private:
    static EditorHostApplication& current() { return *static_cast<EditorHostApplication*> (getInstance()); }

    void fail()
    {
        setApplicationReturnValue (1);
        quit();
    }

    // The text itself, or inside one of the framework's base64 blocks ("<size>.<chars>").
    static bool stateContains (const juce::MemoryBlock& block, const juce::String& needle, int depth)
    {
        // Byte-wise: the framework's binary envelope holds zero bytes before its text.
        const std::string bytes (static_cast<const char*> (block.getData()), block.getSize());
        if (bytes.find (needle.toStdString()) != std::string::npos)
            return true;
        if (depth == 0)
            return false;
        for (size_t i = 0; i < bytes.size();)
        {
            size_t j = i;
            while (j < bytes.size() && (std::isalnum ((unsigned char) bytes[j]) || bytes[j] == '.' || bytes[j] == '+'))
                ++j;
            if (j - i > 16)
            {
                juce::MemoryBlock inner;
                if (inner.fromBase64Encoding (juce::String (bytes.substr (i, j - i))) && stateContains (inner, needle, depth - 1))
                    return true;
            }
            i = j + 1;
        }
        return false;
    }

    void handle (const std::string& command)
    {
        if (command == "open" && window == nullptr && plugin != nullptr)
        {
            auto* editor = plugin->createEditor();

            if (editor == nullptr)
            {
                say ("no editor");
                return fail();
            }

            window = std::make_unique<EditorWindow> (editor);
        }
        else if (command == "close" && window != nullptr)
        {
            window = nullptr;
            say ("closed");
        }
        else if (command.rfind ("size ", 0) == 0 && window != nullptr)
        {
            const auto sizes = juce::StringArray::fromTokens (juce::String (command.substr (5)), " ", "");
            if (sizes.size() == 2)
                window->resizeEditor (sizes[0].getIntValue(), sizes[1].getIntValue());
        }
        else if (command.rfind ("param ", 0) == 0 && plugin != nullptr)
        {
            // By display name: hosted IDs differ between formats.
            const auto name = juce::String (command.substr (6));
            for (auto* parameter : plugin->getParameters())
                if (parameter->getName (64) == name)
                    say ("param " + name + " " + juce::String (parameter->getValue()));
        }
        else if (command.rfind ("state ", 0) == 0 && plugin != nullptr)
        {
            const auto needle = juce::String (command.substr (6));
            juce::MemoryBlock block;
            plugin->getStateInformation (block);
            say ("state " + needle + (stateContains (block, needle, 2) ? " found" : " missing"));
        }
        else if (command == "quit")
            quit();
    }

    PluginTestHost host;
    std::unique_ptr<juce::AudioPluginInstance> plugin;
    std::unique_ptr<AudioThread> audio;
    std::unique_ptr<EditorWindow> window;
};

} // namespace

START_JUCE_APPLICATION (EditorHostApplication)
