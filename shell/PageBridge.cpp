#include "PageBridge.h"

#include "BridgeServer.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

namespace tovel::shell {

extern const char* const bridgeShimSource;

namespace {
const juce::Identifier invokeEventId { "__juce__invoke" };
const juce::Identifier completeEventId { "__juce__complete" };

juce::var makeObject (std::initializer_list<std::pair<const char*, juce::var>> properties)
{
    auto* object = new juce::DynamicObject();

    for (const auto& [name, value] : properties)
        object->setProperty (name, value);

    return juce::var (object);
}

// What each byte needs in a JSON string: nothing, a short escape, \u00XX, or (0x80 and up) a
// check that it starts a well-formed UTF-8 sequence.
enum ByteKind : std::uint8_t
{
    plain,
    shortEscape,
    controlEscape,
    multiByte
};

constexpr std::array<std::uint8_t, 256> byteKinds = [] {
    std::array<std::uint8_t, 256> kinds {};
    for (int c = 0; c < 0x20; ++c)
        kinds[(std::size_t) c] = controlEscape;
    for (const int c : { '"', '\\', '\n', '\r', '\t' })
        kinds[(std::size_t) c] = shortEscape;
    for (int c = 0x80; c < 0x100; ++c)
        kinds[(std::size_t) c] = multiByte;
    return kinds;
}();

constexpr char hexDigits[] = "0123456789abcdef";

void appendEscapedUnit (std::string& out, std::uint32_t unit)
{
    const char escaped[6] = { '\\', 'u', hexDigits[(unit >> 12) & 15], hexDigits[(unit >> 8) & 15], hexDigits[(unit >> 4) & 15], hexDigits[unit & 15] };
    out.append (escaped, 6);
}

// Length of the well-formed UTF-8 sequence of a scalar value at p (no surrogates, no
// overlong forms), or 0.
std::size_t wellFormedLength (const unsigned char* p, const unsigned char* end)
{
    const auto c = p[0];
    const auto avail = (std::size_t) (end - p);
    const auto cont = [&] (std::size_t i) { return i < avail && (p[i] & 0xc0) == 0x80; };
    if (c >= 0xc2 && c <= 0xdf)
        return cont (1) ? 2 : 0;
    if (c >= 0xe0 && c <= 0xef)
    {
        if (avail < 2 || (c == 0xe0 && p[1] < 0xa0) || (c == 0xed && p[1] > 0x9f))
            return 0;
        return cont (1) && cont (2) ? 3 : 0;
    }
    if (c >= 0xf0 && c <= 0xf4)
    {
        if (avail < 2 || (c == 0xf0 && p[1] < 0x90) || (c == 0xf4 && p[1] > 0x8f))
            return 0;
        return cont (1) && cont (2) && cont (3) ? 4 : 0;
    }
    return 0;
}

// Bytes that are not well-formed UTF-8 would make the page's WebSocket refuse the whole
// message; the framework's strings can hold them (raw bytes it was given, and a lone surrogate,
// which it encodes as three bytes). A lone surrogate is written as the escape the framework's
// own writer gives it; any other byte that starts no well-formed sequence becomes U+FFFD.
const unsigned char* appendMalformed (std::string& out, const unsigned char* p, const unsigned char* end)
{
    if (end - p >= 3 && p[0] == 0xed && p[1] >= 0xa0 && p[1] <= 0xbf && (p[2] & 0xc0) == 0x80)
    {
        appendEscapedUnit (out, 0xd000u | ((p[1] & 0x3fu) << 6) | (p[2] & 0x3fu));
        return p + 3;
    }
    appendEscapedUnit (out, 0xfffd);
    return p + 1;
}

// Past the plain bytes at p: eight at a time while none is below 0x20, a quote, a backslash or
// 0x80 and up (Base64 pictures are long runs of them), then byte by byte.
const unsigned char* skipPlain (const unsigned char* p, const unsigned char* end)
{
    constexpr std::uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
    while (end - p >= 8)
    {
        std::uint64_t w;
        std::memcpy (&w, p, 8);
        const auto quote = w ^ (ones * '"'), backslash = w ^ (ones * '\\');
        const auto special = ((w - ones * 0x20) & ~w) | ((quote - ones) & ~quote) | ((backslash - ones) & ~backslash) | w;
        if ((special & highs) != 0)
            break;
        p += 8;
    }
    while (p != end && byteKinds[*p] == plain)
        ++p;
    return p;
}

// Raw UTF-8 out, only what JSON requires escaped; runs of plain bytes are copied whole.
void appendJsonString (std::string& out, const char* text, std::size_t size)
{
    out.reserve (out.size() + size + 2);
    out += '"';
    const auto* p = reinterpret_cast<const unsigned char*> (text);
    const auto* const end = p + size;
    const auto* run = p;

    while (p != end)
    {
        p = skipPlain (p, end);
        if (p == end)
            break;
        const auto kind = byteKinds[*p];
        if (kind == multiByte)
        {
            if (const auto length = wellFormedLength (p, end))
            {
                p += length;
                continue;
            }
        }

        out.append (reinterpret_cast<const char*> (run), (std::size_t) (p - run));
        switch (kind)
        {
            case shortEscape:
            {
                const char escaped[2] = { '\\', *p == '\n' ? 'n' : *p == '\r' ? 'r'
                                                               : *p == '\t'   ? 't'
                                                                              : (char) *p };
                out.append (escaped, 2);
                ++p;
                break;
            }
            case controlEscape:
                appendEscapedUnit (out, *p++);
                break;
            default:
                p = appendMalformed (out, p, end);
        }
        run = p;
    }

    out.append (reinterpret_cast<const char*> (run), (std::size_t) (p - run));
    out += '"';
}

void appendJsonString (std::string& out, const juce::String& text)
{
    const char* bytes = text.toRawUTF8();
    appendJsonString (out, bytes, std::strlen (bytes));
}

// The framework's shortening of a number's text: trailing zeros of the digits go (one stays
// after the point), and so do an exponent's sign "+" and leading zeros, or an exponent of 0.
void appendShortened (std::string& out, const char* start, const char* end)
{
    auto trimStart = end, trimEnd = end, exponentTrimStart = end, exponentTrimEnd = end;
    char current = 0;
    for (auto c = end - 1; c > start; --c)
    {
        current = *c;
        if (current == '0' && c + 1 == trimStart)
            --trimStart;
        else if (current == '.')
        {
            if (trimStart == c + 1 && trimStart != end && *trimStart == '0')
                ++trimStart;
            break;
        }
        else if (current == 'e' || current == 'E')
        {
            auto next = c + 1;
            if (next != end)
            {
                if (*next == '-')
                    ++next;
                exponentTrimStart = next;
                if (next != end && *next == '+')
                    ++next;
                exponentTrimEnd = next;
            }
            while (next != end && *next++ == '0')
                exponentTrimEnd = next;
            if (exponentTrimEnd == end)
                exponentTrimStart = c;
            trimStart = c;
            trimEnd = trimStart;
        }
    }

    if ((trimStart != trimEnd && current == '.') || exponentTrimStart != exponentTrimEnd)
    {
        if (trimStart == trimEnd)
            out.append (start, exponentTrimStart).append (exponentTrimEnd, end);
        else if (exponentTrimStart == exponentTrimEnd)
            out.append (start, trimStart).append (trimEnd, end);
        else if (trimEnd == exponentTrimStart)
            out.append (start, trimStart).append (exponentTrimEnd, end);
        else
            out.append (start, trimStart).append (trimEnd, exponentTrimStart).append (exponentTrimEnd, end);
        return;
    }
    out.append (start, end);
}

// The framework's own text for a double (what var::toString gives: 16 significant digits in
// fixed notation, or 15 decimals in scientific notation for very large and very small
// magnitudes, then shortened), written without the string stream the framework builds per
// number, which made frames full of curves slow.
void appendDouble (std::string& out, double d)
{
    if (! std::isfinite (d))
    {
        out += "null";
        return;
    }
    char text[64];
    const double a = std::abs (d);
    if (a >= 1.0e6 || a <= 1.0e-5)
    {
        const auto* end = std::to_chars (text, text + sizeof (text), d, std::chars_format::scientific, 15).ptr;
        appendShortened (out, text, end);
        return;
    }
    if ((double) (int) d == d)
    {
        out.append (text, std::to_chars (text, text + sizeof (text), d, std::chars_format::fixed, 1).ptr);
        return;
    }

    // Sixteen significant digits: one more place per decade below 10, one fewer above.
    int places = 15;
    for (double bound = 1.0; a < bound && places < 20; bound /= 10.0)
        ++places;
    for (double bound = 10.0; a >= bound && places > 10; bound *= 10.0)
        --places;
    const auto* end = std::to_chars (text, text + sizeof (text), d, std::chars_format::fixed, places).ptr;
    appendShortened (out, text, end);
}

// Compact JSON with raw UTF-8. The framework's writer goes character by character
// through a stream and writes "undefined" for an undefined value; frames of a megabyte
// made that the bulk of an emit.
void appendJson (std::string& out, const juce::var& value)
{
    if (value.isString())
    {
        appendJsonString (out, value.toString());
    }
    else if (value.isBool())
        out += (bool) value ? "true" : "false";
    else if (value.isInt() || value.isInt64())
        out += std::to_string ((juce::int64) value);
    else if (value.isDouble())
        appendDouble (out, value);
    else if (auto* array = value.getArray())
    {
        out += '[';
        for (int i = 0; i < array->size(); ++i)
        {
            if (i > 0)
                out += ',';
            appendJson (out, array->getReference (i));
        }
        out += ']';
    }
    else if (auto* object = value.getDynamicObject())
    {
        out += '{';
        bool first = true;
        for (const auto& property : object->getProperties())
        {
            if (! first)
                out += ',';
            first = false;
            appendJsonString (out, property.name.toString());
            out += ':';
            appendJson (out, property.value);
        }
        out += '}';
    }
    else
        out += "null";
}

bool isIntegral (const juce::var& value)
{
    if (value.isInt() || value.isInt64())
        return true;

    return value.isDouble() && number (value) && std::floor ((double) value) == (double) value;
}
} // namespace

std::string pageEventJson (const juce::Identifier& eventId, const juce::var& payload)
{
    std::string out = "{\"eventId\":";
    appendJsonString (out, eventId.toString());
    out += ",\"payload\":";
    appendJson (out, payload);
    out += '}';
    return out;
}

PageBridge::Options PageBridge::Options::withResourceProvider (ResourceProvider provider) const
{
    auto o = *this;
    o.resourceProvider = std::move (provider);
    return o;
}

PageBridge::Options PageBridge::Options::withNativeFunction (const juce::Identifier& name, NativeFunction function) const
{
    auto o = *this;
    o.nativeFunctions[name] = std::move (function);
    return o;
}

PageBridge::Options PageBridge::Options::withEventListener (const juce::Identifier& eventId, NativeEventListener listener) const
{
    auto o = *this;
    o.eventListeners[eventId].push_back (std::move (listener));
    return o;
}

PageBridge::Options PageBridge::Options::withInitialisationData (const juce::String& name, const juce::var& value) const
{
    auto o = *this;
    o.initialisationData.emplace_back (name, value);
    return o;
}

PageBridge::Options PageBridge::Options::withMessageThread (MessageThreadPoster p) const
{
    auto o = *this;
    o.poster = std::move (p);
    return o;
}

PageBridge::Options PageBridge::Options::withMaxIncomingMessageBytes (std::size_t bytes) const
{
    auto o = *this;
    o.maxIncomingMessageBytes = bytes;
    return o;
}

PageBridge::PageBridge (Options o)
    : options (std::move (o)), alive (std::make_shared<std::atomic<bool>> (true))
{
    // The initialisation data as the framework lays it out: every name holds an array.
    auto* data = new juce::DynamicObject();
    juce::var dataHolder (data);

    const auto append = [data] (const juce::String& name, const juce::var& value) {
        if (auto* existing = data->getProperty (name).getArray())
            existing->add (value);
        else
            data->setProperty (name, juce::Array<juce::var> { value });
    };

    append ("__juce__platform", "linux");
    data->setProperty ("__juce__functions", juce::Array<juce::var>());
    data->setProperty ("__juce__registeredGlobalEventIds", juce::Array<juce::var>());

    for (const auto& [name, function] : options.nativeFunctions)
        append ("__juce__functions", name.toString());

    if (! options.nativeFunctions.empty())
        append ("__juce__registeredGlobalEventIds", invokeEventId.toString());

    for (const auto& [eventId, listeners] : options.eventListeners)
        append ("__juce__registeredGlobalEventIds", eventId.toString());

    for (const auto& [name, value] : options.initialisationData)
        append (name, value);

    bridgeScript = juce::String::fromUTF8 (bridgeShimSource)
                       .replace ("/*@INITIALISATION_DATA@*/{}", juce::JSON::toString (dataHolder, true));

    BridgeServer::Options serverOptions;
    serverOptions.bridgeScript = bridgeScript.toStdString();
    serverOptions.maxIncomingMessageBytes = options.maxIncomingMessageBytes;

    serverOptions.resource = [provider = options.resourceProvider] (const std::string& path) -> std::optional<HttpResource> {
        if (provider == nullptr)
            return std::nullopt;

        auto found = provider (juce::String::fromUTF8 (path.data(), (int) path.size()));

        if (! found.has_value())
            return std::nullopt;

        HttpResource out;
        out.body.assign (reinterpret_cast<const char*> (found->data.data()), found->data.size());
        out.contentType = found->mimeType.toStdString();
        return out;
    };

    serverOptions.onMessage = [this] (std::string text) { receive (std::move (text)); };

    server = std::make_shared<BridgeServer> (std::move (serverOptions));

    std::string startError;

    if (! server->start (startError))
        error = juce::String (startError);
}

PageBridge::~PageBridge()
{
    *alive = false;
    server->stop();
}

bool PageBridge::isRunning() const noexcept { return error.isEmpty() && server->port() != 0; }
bool PageBridge::isPageConnected() const noexcept { return server->isPageConnected(); }
std::uint64_t PageBridge::getDroppedMessageCount() const noexcept { return server->droppedMessages(); }

juce::String PageBridge::getResourceProviderRoot() const
{
    return juce::String (server->root());
}

void PageBridge::receive (std::string text)
{
    // On the server thread: refuse what the parser should never see, then hand the
    // message to the editor's thread.
    if (! jsonNestingWithin (text.data(), text.size(), maximumJsonNesting))
        return;

    juce::var message;

    if (juce::JSON::parse (juce::String::fromUTF8 (text.data(), (int) text.size()), message).failed())
        return;

    if (options.poster == nullptr)
        return dispatch (message);

    options.poster ([this, flag = alive, message] {
        if (*flag)
            dispatch (message);
    });
}

void PageBridge::dispatch (const juce::var& message)
{
    const auto eventId = message.getProperty ("eventId", {});

    if (! eventId.isString() || eventId.toString().isEmpty())
        return;

    const auto payload = message.getProperty ("payload", {});

    try
    {
        if (eventId.toString() == invokeEventId.toString())
        {
            const auto name = payload.getProperty ("name", {});
            const auto params = payload.getProperty ("params", {});
            const auto resultId = payload.getProperty ("resultId", {});

            if (! name.isString() || ! params.isArray() || ! isIntegral (resultId))
                return;

            // Compared as text: names from the page never become Identifiers.
            const auto function = std::find_if (options.nativeFunctions.begin(), options.nativeFunctions.end(),
                                                [&] (const auto& entry) { return entry.first.toString() == name.toString(); });

            if (function == options.nativeFunctions.end())
                return;

            const auto id = (juce::int64) resultId;
            std::weak_ptr<BridgeServer> weakServer = server;

            function->second (*params.getArray(), [weakServer, id] (juce::var result) {
                if (auto s = weakServer.lock())
                    s->send (pageEventJson (completeEventId, makeObject ({ { "promiseId", id }, { "result", result } })));
            });
            return;
        }

        for (const auto& [id, listeners] : options.eventListeners)
            if (id.toString() == eventId.toString())
                for (const auto& listener : listeners)
                    listener (payload);
    }
    catch (...)
    {
        // A handler that throws answers nothing; the page's own time-out reports it.
    }
}

void PageBridge::sendEvent (const juce::Identifier& eventId, const juce::var& payload)
{
    server->send (pageEventJson (eventId, payload));
}

void PageBridge::emitEventIfBrowserIsVisible (const juce::Identifier& eventId, const juce::var& payload)
{
    if (browserVisible)
        sendEvent (eventId, payload);
}

} // namespace tovel::shell
