#pragma once

// The editor's side of the page bridge: what the framework's web view offers natively
// elsewhere (resource provider, native functions, events, initialisation data), carried
// here by a BridgeServer on 127.0.0.1 so that the same page runs unchanged in WebKitGTK
// and in headless Chromium.

#include "NativeFunction.h"
#include "PageResources.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tovel::shell {

class BridgeServer;

using ResourceProvider = std::function<std::optional<Resource> (const juce::String& path)>;
using NativeEventListener = std::function<void (const juce::var& payload)>;
using MessageThreadPoster = std::function<void (std::function<void()>)>;

class PageBridge
{
public:
    class Options
    {
    public:
        // Called on the bridge's own thread, so it must be thread-safe (resource() is).
        [[nodiscard]] Options withResourceProvider (ResourceProvider provider) const;
        [[nodiscard]] Options withNativeFunction (const juce::Identifier& name, NativeFunction function) const;
        [[nodiscard]] Options withEventListener (const juce::Identifier& eventId, NativeEventListener listener) const;
        // Entries of one name collect into an array, as the framework does.
        [[nodiscard]] Options withInitialisationData (const juce::String& name, const juce::var& value) const;
        // Where native functions and event listeners run; the editor passes the message
        // thread. Without it they run on the bridge's thread.
        [[nodiscard]] Options withMessageThread (MessageThreadPoster poster) const;
        [[nodiscard]] Options withMaxIncomingMessageBytes (std::size_t bytes) const;

    private:
        friend class PageBridge;
        ResourceProvider resourceProvider;
        std::map<juce::Identifier, NativeFunction> nativeFunctions;
        std::map<juce::Identifier, std::vector<NativeEventListener>> eventListeners;
        std::vector<std::pair<juce::String, juce::var>> initialisationData;
        MessageThreadPoster poster;
        std::size_t maxIncomingMessageBytes = 4u << 20;
    };

    // Starts the server; isRunning() tells whether that worked.
    explicit PageBridge (Options options);
    ~PageBridge();

    PageBridge (const PageBridge&) = delete;
    PageBridge& operator= (const PageBridge&) = delete;

    bool isRunning() const noexcept;
    const juce::String& getError() const noexcept { return error; }

    // "http://127.0.0.1:<port>/<token>/": what the view navigates to.
    juce::String getResourceProviderRoot() const;

    // The view's visibility, kept by Browser; events go out only while it is true.
    void setBrowserVisible (bool visible) noexcept { browserVisible = visible; }
    bool isBrowserVisible() const noexcept { return browserVisible; }

    // Thread-safe. Nothing is sent while the view is hidden, as the framework does.
    void emitEventIfBrowserIsVisible (const juce::Identifier& eventId, const juce::var& payload);

    bool isPageConnected() const noexcept;
    std::uint64_t getDroppedMessageCount() const noexcept;

    // The script served before the page's own, with the initialisation data filled in.
    juce::String getBridgeScript() const { return bridgeScript; }

    static constexpr int maximumJsonNesting = 512;

private:
    void receive (std::string text);
    void dispatch (const juce::var& message);
    void sendEvent (const juce::Identifier& eventId, const juce::var& payload);

    Options options;
    juce::String bridgeScript, error;
    std::shared_ptr<BridgeServer> server;
    std::shared_ptr<std::atomic<bool>> alive;
    std::atomic<bool> browserVisible { true };
};

// The message that carries one event to the page: {"eventId": id, "payload": payload}.
std::string pageEventJson (const juce::Identifier& eventId, const juce::var& payload);

} // namespace tovel::shell
