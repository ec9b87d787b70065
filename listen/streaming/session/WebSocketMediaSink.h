// MediaSink over the session's relay connection; datagrams go to a UDP writer when one is set
// (the streaming thread's socket), otherwise they count as not sent and fall back to the
// WebSocket.
#pragma once

#include "MediaSink.h"

#include <WebSocketConnection.h>

#include <functional>

class WebSocketMediaSink : public MediaSink
{
public:
    using DatagramWriter = std::function<bool (const uint8_t*, size_t)>;

    explicit WebSocketMediaSink (ws_client::WebSocketConnection& c) : connection (c) {}

    void setDatagramWriter (DatagramWriter writer) { datagramWriter = std::move (writer); }

    bool sendDatagram (const uint8_t* bytes, size_t length) override
    {
        return datagramWriter != nullptr && datagramWriter (bytes, length);
    }
    bool sendBinary (const uint8_t* bytes, size_t length) override
    {
        return connection.isOpen() && connection.sendBinary (bytes, length);
    }
    bool sendText (const std::string& text) override { return connection.isOpen() && connection.sendText (text); }

private:
    ws_client::WebSocketConnection& connection;
    DatagramWriter datagramWriter;
};
