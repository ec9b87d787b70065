// Tovel Listen as an application: the framework's plug-in holder plays the one processor
// (in the listener role) on the chosen output; this file adds the application object, its
// window, the settings file and the audio bridge the editor's page talks to.
#include "StandaloneAudioConfig.h"
#include "TovelWindowHelpers.h"

#include <juce_core/system/juce_TargetPlatform.h>
#include <juce_audio_plugin_client/utility/juce_CheckSettingMacros.h>
#include <juce_audio_plugin_client/utility/juce_IncludeModuleHeaders.h>

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include <TovelListenAudioProcessor.h>
// The framework's plug-in headers define this name for their own code; ours spells it out.
#undef Component

#include <atomic>
#include <csignal>
#include <cstdlib>

namespace {

using juce::Colour;

// Colours for the framework's own widgets, such as those in the audio settings dialog. They reach
// windows created elsewhere because initialise makes this the default look.
class TovelStandaloneLookAndFeel : public juce::LookAndFeel_V4
{
public:
    TovelStandaloneLookAndFeel()
    {
        const Colour paper (0xffece8e1), field (0xff262426), line (0xff36353b), sunk (0xff151417), panel (0xff1f1e21),
            on (0xff2b594d), accent (0xff4f9a7f);
        setColour (juce::ResizableWindow::backgroundColourId, panel);
        setColour (juce::Label::textColourId, paper);
        setColour (juce::TextButton::buttonColourId, field);
        setColour (juce::TextButton::buttonOnColourId, on);
        setColour (juce::TextButton::textColourOffId, paper);
        setColour (juce::TextButton::textColourOnId, juce::Colours::white);
        setColour (juce::ComboBox::backgroundColourId, field);
        setColour (juce::ComboBox::textColourId, paper);
        setColour (juce::ComboBox::outlineColourId, line);
        setColour (juce::ComboBox::arrowColourId, Colour (0xffb3aea5));
        setColour (juce::PopupMenu::backgroundColourId, panel);
        setColour (juce::PopupMenu::textColourId, paper);
        setColour (juce::PopupMenu::highlightedBackgroundColourId, on);
        setColour (juce::PopupMenu::highlightedTextColourId, juce::Colours::white);
        setColour (juce::ListBox::backgroundColourId, sunk);
        setColour (juce::ListBox::outlineColourId, line);
        setColour (juce::ListBox::textColourId, paper);
        setColour (juce::ToggleButton::textColourId, paper);
        setColour (juce::ToggleButton::tickColourId, accent);
        setColour (juce::ToggleButton::tickDisabledColourId, line);
        setColour (juce::TextEditor::backgroundColourId, sunk);
        setColour (juce::TextEditor::textColourId, paper);
        setColour (juce::TextEditor::outlineColourId, line);
        setColour (juce::TextEditor::focusedOutlineColourId, accent);
        setColour (juce::ScrollBar::thumbColourId, Colour (0xff3e3d45));
    }
};

// SIGTERM and SIGINT count as the system's quit request: the handler only sets a flag that
// the message thread polls, since nothing else is safe inside a signal handler.
std::atomic<bool> quitSignalled { false };

extern "C" void onQuitSignal (int)
{
    quitSignalled.store (true);
}

class TovelStandaloneWindow;

// Couples the size of the editor to that of the window in both directions. A resized window
// arrives in resized() and is passed in to the editor; an editor that resizes itself arrives in
// componentMovedOrResized() and is passed out to the window.
class MainContentComponent : public juce::Component, private juce::ComponentListener
{
public:
    MainContentComponent (TovelStandaloneWindow& w, juce::AudioProcessor& processor);
    ~MainContentComponent() override;

    // Null when the processor gave no editor, so callers must check.
    juce::AudioProcessorEditor* getEditor() const noexcept { return editor.get(); }
    void resized() override;

private:
    void componentMovedOrResized (juce::Component&, bool wasMoved, bool wasResized) override;

    TovelStandaloneWindow& owner;
    juce::AudioProcessor& processor;
    // Owned here even when the processor created it, so the destructor has to tell the processor
    // before deleting it.
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    // True while the editor's own size is being passed outwards. It stops resized() from sending
    // that size back to the editor, which would start the exchange again.
    bool preventResizingEditor = false;
};

// The one window, and the owner of the plug-in holder while there is a display. The holder has to
// outlive the content, because the editor inside works on the holder's processor.
class TovelStandaloneWindow : public juce::DocumentWindow
{
public:
    TovelStandaloneWindow (std::unique_ptr<juce::StandalonePluginHolder> holderToUse, juce::PropertySet& settingsToUse)
        : juce::DocumentWindow ("Tovel Listen", Colour (0xff1b1a1c), juce::DocumentWindow::minimiseButton | juce::DocumentWindow::closeButton, false),
          holder (std::move (holderToUse)),
          settings (settingsToUse),
          constrainer (*this)
    {
        // Set up off the desktop: on it, each of these calls makes the window again and
        // shows it, a blank square in the corner before the window proper.
        setUsingNativeTitleBar (true);
        // Set before the content exists. The constrainer copes with that, since it looks the
        // editor up at each check and falls back to plain limits when there is none.
        setConstrainer (&constrainer);

        // The true below makes the window take the size of its content, which the content has
        // already taken from the editor in its constructor. placeFromSettings relies on that size.
        auto* content = new MainContentComponent (*this, *holder->processor);
        setContentOwned (content, true);

        // Only an editor made through the processor is active in this sense; the generic fallback
        // editor is not, and leaves the window's setting alone.
        if (auto* editor = holder->processor->getActiveEditor())
            setResizable (editor->isResizable(), false);

        placeFromSettings();
        addToDesktop();
    }

    ~TovelStandaloneWindow() override
    {
        // The position is read while the window still stands. shutdown() writes the settings to
        // disk after this destructor has run, so the values put here are included.
        settings.setValue ("windowX", getX());
        settings.setValue ("windowY", getY());
        // The order matters: playing stops first, then the content goes with the editor, and only
        // then the holder with the processor that the editor refers to.
        holder->stopPlaying();
        clearContentComponent();
        holder = nullptr;
    }

    void closeButtonPressed() override
    {
        // Quitting leads to shutdown(), which deletes the window without saving the processor's
        // state, so it is saved here.
        holder->savePluginState();
        juce::JUCEApplicationBase::quit();
    }

    juce::StandalonePluginHolder& getHolder() { return *holder; }

    // Null until the constructor has handed the content over, and again once the destructor has
    // cleared it.
    MainContentComponent* getMainContent() const { return dynamic_cast<MainContentComponent*> (getContentComponent()); }

private:
    // The user's resizing of the window obeys the editor's own limits, with the title bar
    // and borders added.
    class DecoratorConstrainer : public juce::ComponentBoundsConstrainer
    {
    public:
        explicit DecoratorConstrainer (TovelStandaloneWindow& w) : window (w) {}

        // Takes the frame off, lets the editor's constrainer judge the inner rectangle, and puts
        // the frame back. With 10 pixels at the sides and bottom and 40 on top, a window of 820 x
        // 650 holds an editor of 800 x 600. If the editor must be at least 900 wide, the result is
        // 920 x 650.
        void checkBounds (juce::Rectangle<int>& bounds, const juce::Rectangle<int>& previous, const juce::Rectangle<int>& limits,
                          bool top, bool left, bool bottom, bool right) override
        {
            auto* wrapped = getWrappedConstrainer();
            if (wrapped == nullptr)
            {
                juce::ComponentBoundsConstrainer::checkBounds (bounds, previous, limits, top, left, bottom, right);
                return;
            }
            const auto border = getAdditionalBorder();
            auto inner = border.subtractedFrom (bounds);
            // The previous bounds and the limits lose the same border, so that all three
            // rectangles are measured for the editor and not for the window.
            wrapped->checkBounds (inner, border.subtractedFrom (previous), border.subtractedFrom (limits), top, left, bottom, right);
            bounds = border.addedTo (inner);
        }

        // Looked up at each call and not stored, since the content and its editor come after the
        // constrainer and go before it.
        juce::ComponentBoundsConstrainer* getWrappedConstrainer() const
        {
            if (auto* content = window.getMainContent())
                if (auto* editor = content->getEditor())
                    return editor->getConstrainer();
            return nullptr;
        }

        // The content's border inside the window, plus the system's title bar and frame once there
        // is a native window whose frame size is known.
        juce::BorderSize<int> getAdditionalBorder() const
        {
            auto border = window.getContentComponentBorder();
            if (auto* peer = window.getPeer())
                if (const auto frame = peer->getFrameSizeIfPresent())
                    return frame->addedTo (border);
            return border;
        }

    private:
        TovelStandaloneWindow& window;
    };

    // Needs the window's final size, so it runs after the content is in place. The window is put
    // back where it was last closed, or in the middle of the main display when no position is
    // saved.
    void placeFromSettings()
    {
        const int width = getWidth(), height = getHeight();
        const auto& displays = juce::Desktop::getInstance().getDisplays();
        // Stands for a missing value. A saved coordinate of exactly -100 therefore reads as
        // missing too, and one missing coordinate is enough to centre the window.
        constexpr int absent = -100;
        const int x = settings.getIntValue ("windowX", absent);
        const int y = settings.getIntValue ("windowY", absent);

        juce::Rectangle<int> bounds;
        if (x != absent && y != absent)
        {
            // Kept inside the display that holds the saved rectangle (or the nearest one).
            const auto area = displays.getDisplayForRect ({ x, y, width, height })->userArea;
            // On a display 1280 wide, a window 400 wide saved at x = 5000 comes back at 880. When
            // the window is larger than the display, the inner max keeps the upper limit from
            // falling below the lower one, and the window starts at the left or top edge.
            bounds = { juce::jlimit (area.getX(), std::max (area.getX(), area.getRight() - width), x),
                       juce::jlimit (area.getY(), std::max (area.getY(), area.getBottom() - height), y), width, height };
        }
        else
        {
            const auto area = displays.getPrimaryDisplay()->userArea;
            bounds = { area.getX() + area.getWidth() / 2 - width / 2, area.getY() + area.getHeight() / 2 - height / 2, width, height };
        }
        setBoundsConstrained (bounds);
    }

    std::unique_ptr<juce::StandalonePluginHolder> holder;
    // Belongs to the application's properties object, which must outlive the window because the
    // destructor writes to it.
    juce::PropertySet& settings;
    DecoratorConstrainer constrainer;
};

MainContentComponent::MainContentComponent (TovelStandaloneWindow& w, juce::AudioProcessor& p) : owner (w), processor (p)
{
    // A processor without an editor of its own gets the framework's generic one, which lists its
    // parameters.
    editor.reset (processor.hasEditor() ? processor.createEditorIfNeeded() : new juce::GenericAudioProcessorEditor (processor));
    if (editor != nullptr)
    {
        editor->addComponentListener (this);
        // The editor had its size before the listener was attached, so the first notice is given
        // by hand. It sizes this component, and through it the window.
        componentMovedOrResized (*editor, false, true);
        addAndMakeVisible (editor.get());
    }
}

MainContentComponent::~MainContentComponent()
{
    if (editor != nullptr)
    {
        editor->removeComponentListener (this);
        // The processor remembers its active editor and must forget it before the object goes. The
        // listener goes first, so no notice arrives during the deletion.
        processor.editorBeingDeleted (editor.get());
        editor = nullptr;
    }
}

void MainContentComponent::resized()
{
    if (editor == nullptr)
        return;
    const auto r = getLocalBounds();
    // The editor may carry a scaling transform, so position and size are converted into its own
    // coordinates. At a scale of 2, a content area of 1200 x 800 gives the editor 600 x 400.
    const auto newPos = r.getTopLeft().toFloat().transformedBy (editor->getTransform().inverted());
    if (preventResizingEditor)
        editor->setTopLeftPosition (newPos.roundToInt());
    else
        editor->setBoundsConstrained (editor->getLocalArea (this, r.toFloat()).withPosition (newPos).toNearestInt());
}

void MainContentComponent::componentMovedOrResized (juce::Component&, bool, bool)
{
    // Set before setSize below, which calls resized() straight away. The setter restores the old
    // value on every way out, the early return included.
    const juce::ScopedValueSetter<bool> resizing (preventResizingEditor, true);
    if (editor == nullptr)
        return;
    // Only a change: with the system's title bar each call makes the window again.
    if (owner.isResizable() != editor->isResizable())
        owner.setResizable (editor->isResizable(), false);
    // The way back from resized(): the editor's area as it appears here, with its transform
    // applied. An editor of 600 x 400 at a scale of 2 makes this component 1200 x 800.
    const auto rect = getLocalArea (editor.get(), editor->getLocalBounds());
    setSize (rect.getWidth(), rect.getHeight());
}

//==============================================================================
juce::PropertiesFile::Options settingsOptions()
{
    // Name, suffix and folder together give the path: with XDG_CONFIG_HOME set to an absolute
    // folder, the file is "Tovel Listen.settings" inside it.
    juce::PropertiesFile::Options options;
    options.applicationName = "Tovel Listen";
    options.filenameSuffix = ".settings";
    options.osxLibrarySubFolder = "Application Support";
    // On Linux the file lives straight in the XDG configuration folder.
    auto config = juce::SystemStats::getEnvironmentVariable ("XDG_CONFIG_HOME", {});
    // An unset or relative XDG_CONFIG_HOME is passed over in favour of ~/.config.
    options.folderName = juce::File::isAbsolutePath (config) ? config : juce::File ("~/.config").getFullPathName();
    return options;
}

// Asks through a device type of its own, so the manager's current device is left alone. An output
// device in the list is the sign that a server runs; a framework built without JACK gives a null
// type and the answer no.
bool jackServerAnswers()
{
    std::unique_ptr<juce::AudioIODeviceType> jack { juce::AudioIODeviceType::createAudioIODeviceType_JACK() };
    if (jack == nullptr)
        return false;
    jack->scanForDevices();
    return ! jack->getDeviceNames (false).isEmpty();
}

// A user who starts the application without DISPLAY asked for no window. The framework
// would still attach to ":0" (another user's or program's server, perhaps) and the process
// would exit with that server: a name no connection can be made to keeps every X call off.
// Set before main, ahead of the framework's first look at the display.
const bool startedWithDisplay = [] {
    // Read once and kept, because the variable is overwritten below and could not answer the
    // question later. A DISPLAY that is set but blank counts as missing.
    const auto* name = std::getenv ("DISPLAY");
    if (name != nullptr && *name != 0)
        return true;
    ::setenv ("DISPLAY", "none", 1);
    return false;
}();

bool hasDisplay()
{
    // Both must hold: a DISPLAY given at the start, and at least one display that the framework
    // found through it.
    return startedWithDisplay && ! juce::Desktop::getInstance().getDisplays().displays.isEmpty();
}

// Ties the parts together: it installs the bridge, builds the holder, and then either gives it to
// a window or keeps it for playing without one. The timer carries signals over to the message
// thread.
class TovelStandaloneApp : public juce::JUCEApplication, private juce::Timer
{
public:
    TovelStandaloneApp()
    {
        // Set before initialise() builds the holder and its processor, so code that asks how the
        // plug-in was loaded gets the right answer from the start.
        juce::PluginHostType::jucePlugInClientCurrentWrapperType = juce::AudioProcessor::wrapperType_Standalone;
        appProperties.setStorageParameters (settingsOptions());
    }

    const juce::String getApplicationName() override { return "Tovel Listen"; }
    const juce::String getApplicationVersion() override { return "0.6.5"; }
    // Several copies may run side by side, so no start is handed to a running one and the callback
    // below has nothing to do.
    bool moreThanOneInstanceAllowed() override { return true; }
    void anotherInstanceStarted (const juce::String&) override {}

    void initialise (const juce::String&) override
    {
        // From the very start, so a quit request during start-up is not lost.
        std::signal (SIGTERM, onQuitSignal);
        std::signal (SIGINT, onQuitSignal);
        // The poll runs every 50 ms, which is about the longest a signal waits while the message
        // thread is free.
        startTimer (50);

        tovel::applyDarkMacAppAppearance();
        juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);

        // Installed before there is a holder. The callbacks look the holder up at each call, so
        // until it has reached its place they return an empty object or do nothing, and they need
        // no change when it does.
        TovelListenAudioProcessor::setStandaloneAudioBridge ({
            [this] { return withHolder ([] (juce::StandalonePluginHolder& h) { return standalone_audio::buildState (h.deviceManager, (bool) h.getMuteInputValue().getValue()); }); },
            [this] (juce::var config) {
                return withHolder ([&config] (juce::StandalonePluginHolder& h) {
                    // The access object lives only for this call, so its functions may refer to
                    // the holder by reference.
                    standalone_audio::Holder access { h.deviceManager, [&h] (bool mute) { h.getMuteInputValue().setValue (mute); },
                                                      [&h] { return (bool) h.getMuteInputValue().getValue(); }, [&h] { h.saveAudioDeviceState(); } };
                    return standalone_audio::applyConfig (access, config);
                });
            },
            [this] {
                if (auto* h = currentHolder())
                    h->deviceManager.playTestSound();
            },
            [this] {
                if (auto* h = currentHolder())
                    h->showAudioSettingsDialog();
            },
        });

        auto* settings = appProperties.getUserSettings();
        // Must be read before saveAudioDeviceState() below, which writes this very key.
        const bool firstRun = ! settings->containsKey ("audioSetup");
        // The first false leaves the settings with appProperties, which still needs them after the
        // holder is gone.
        auto holder = std::make_unique<juce::StandalonePluginHolder> (settings, false, juce::String(), nullptr,
                                                                      juce::Array<juce::StandalonePluginHolder::PluginInOuts>(), false);
        // Muted whatever the settings file said, since the application takes no sound in.
        holder->getMuteInputValue().setValue (true);

        auto& manager = holder->deviceManager;
        // With nothing saved, JACK plays when a JACK server answers, else ALSA.
        if (firstRun && manager.getCurrentAudioDeviceType() != "JACK" && jackServerAnswers())
            manager.setCurrentAudioDeviceType ("JACK", true);

        // The holder may have opened an input, from saved settings or by default. It is dropped,
        // and the result is saved at once, so the file names no input even if the process is later
        // killed.
        auto setup = manager.getAudioDeviceSetup();
        if (standalone_audio::setupUsesInput (setup))
        {
            standalone_audio::clearInput (setup);
            manager.setAudioDeviceSetup (setup, true);
        }
        holder->saveAudioDeviceState();

        if (! hasDisplay())
        {
            // From here the holder plays alone; no window or editor is made, and only a quit
            // request ends the run.
            headlessHolder = std::move (holder);
            return;
        }

        // The window takes the holder over. Until its constructor returns, currentHolder() finds
        // nothing, so a bridge call in that time gets the empty answer.
        mainWindow = std::make_unique<TovelStandaloneWindow> (std::move (holder), *settings);
        mainWindow->setVisible (true);
        tovel::applyStoneStandaloneMacWindow (mainWindow->getWindowHandle());
    }

    // Undoes initialise() in an order that counts. The timer and the bridge go first, since both
    // lead to the holder. The default look is withdrawn only after the window that draws with it,
    // and the settings are written last, because the window's destructor still adds its position.
    void shutdown() override
    {
        stopTimer();
        TovelListenAudioProcessor::setStandaloneAudioBridge ({});
        headlessHolder = nullptr;
        mainWindow = nullptr;
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
        appProperties.saveIfNeeded();
    }

    // Saves before anything else, so the state is kept even if closing a dialog takes a while. At
    // most one of the two holders exists.
    void systemRequestedQuit() override
    {
        if (headlessHolder != nullptr)
            headlessHolder->savePluginState();
        if (mainWindow != nullptr)
            mainWindow->getHolder().savePluginState();

        // True when a modal dialog was open and has been told to close. It needs the message loop
        // to go away, so the quit is tried again 100 ms later, and again until none is left.
        if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents())
        {
            // The delayed call finds the application through the framework and not through a
            // captured pointer, as it may be gone by then.
            juce::Timer::callAfterDelay (100, [] {
                if (auto* app = juce::JUCEApplicationBase::getInstance())
                    app->systemRequestedQuit();
            });
            return;
        }
        quit();
    }

private:
    void timerCallback() override
    {
        // Reading and clearing in one step makes one request out of several signals that arrive
        // between two polls, and loses none that comes later.
        if (quitSignalled.exchange (false))
            systemRequestedQuit();
    }

    // The holder is in one of two places, depending on whether there is a display. Null before
    // start-up is complete and after shutdown().
    juce::StandalonePluginHolder* currentHolder()
    {
        if (headlessHolder != nullptr)
            return headlessHolder.get();
        return mainWindow != nullptr ? &mainWindow->getHolder() : nullptr;
    }

    // Gives the page an object in every case, so it need not handle a missing value while no
    // holder exists.
    template <typename F>
    juce::var withHolder (F&& f)
    {
        if (auto* h = currentHolder())
            return f (*h);
        return juce::var (new juce::DynamicObject());
    }

    // Members are destroyed from the last to the first, so the look and the settings outlast the
    // window and the holder that use them.
    TovelStandaloneLookAndFeel lookAndFeel;
    juce::ApplicationProperties appProperties;
    std::unique_ptr<TovelStandaloneWindow> mainWindow;
    std::unique_ptr<juce::StandalonePluginHolder> headlessHolder;
};

} // namespace

// Supplies main(), which creates the application object and runs its message loop.
START_JUCE_APPLICATION (TovelStandaloneApp)
