// Where the send paths put what they build: UDP datagrams (already enveloped) and WebSocket
// messages. The streaming thread implements it over its relay connection and UDP socket;
// each call reports whether the bytes went out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class MediaSink
{
public:
    virtual ~MediaSink() = default;
    virtual bool sendDatagram (const uint8_t* bytes, size_t length) = 0;
    virtual bool sendBinary (const uint8_t* bytes, size_t length) = 0;
    virtual bool sendText (const std::string& text) = 0;
};
