// A test publisher for the listener page: joins a relay room on 127.0.0.1 as its publisher and
// sends real programme packets made by the Listen encoders (and real e2ee), after writing the
// samples that the C++ decoders give for them, so the page's ring can be compared with them.
//
// web_publisher --port P --room R [--password S] [--e2ee] --codec pcm16|pcm24|l24z|adpcm|opus
//               [--packets N] [--rate Hz] [--target ms] [--malformed] [--heartbeat] --ref FILE
// Prints "joined", then waits for a listener, sends, prints "sent" and stays in the room until
// its standard input ends.

#include "E2ee.h"
#include "OpusCodec.h"
#include "StreamProtocol.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = boost::asio::ip::tcp;
namespace sp = stream_protocol;

namespace {

// Keeps the unreserved characters of RFC 3986 and writes every other byte as % and two hex digits,
// so a space becomes %20. The loop variable must be unsigned: with a signed char, bytes above 0x7F
// would give a negative index into hex.
std::string urlEncode (const std::string& s)
{
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s)
    {
        if (std::isalnum (c) || c == '-' || c == '_' || c == '.' || c == '~') out += static_cast<char> (c);
        else
        {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// Asks over a fresh connection each time and returns 0 both for an empty room and for any failure.
// The caller polls, so a failed request costs just one more try.
int listenersInRoom (int port, const std::string& room)
{
    try
    {
        boost::asio::io_context io;
        tcp::resolver resolver (io);
        beast::tcp_stream stream (io);
        stream.connect (resolver.resolve ("127.0.0.1", std::to_string (port)));
        http::request<http::empty_body> req (http::verb::get, "/api/room?room=" + urlEncode (room), 11);
        req.set (http::field::host, "127.0.0.1");
        http::write (stream, req);
        beast::flat_buffer buf;
        http::response<http::string_body> res;
        http::read (stream, buf, res);
        const auto& body = res.body();
        const auto at = body.find ("\"listeners\":");
        if (at == std::string::npos) return 0;
        // 12 is the length of the searched text with its quotes and colon. atoi stops at the first
        // character that is not a digit, so the rest of the JSON does no harm.
        return std::atoi (body.c_str() + at + 12);
    }
    catch (...)
    {
        return 0;
    }
}

// Test signal: different tones left and right so a swap or a mono mix-up shows.
float tone (double freq, long frame, double rate, double amp)
{
    return static_cast<float> (amp * std::sin (2.0 * M_PI * freq * static_cast<double> (frame) / rate));
}

} // namespace

// All packets are encoded, and the reference file is written and closed, before the relay is
// contacted. A driver that has seen "joined" can already read the whole file. The exit code is 2
// for bad arguments and 3 when a packet cannot be made as asked.
int main (int argc, char** argv)
{
    int port = 0, packets = 40, target = 300;
    double rate = 48000;
    std::string room, password, codecName = "pcm16", refPath;
    bool e2ee = false, malformed = false, heartbeat = false, watermark = false;
    // Zero switches each of these off: no packets follow the main stream, and the two limits are
    // left out of the request.
    int thenPcm16 = 0, maxListeners = 0, expireMin = 0;
    for (int i = 1; i < argc; ++i)
    {
        const std::string a = argv[i];
        // Moves i on to the value so that the loop does not take it for an option. A missing last
        // value comes back empty, which the check below refuses for --room and --ref.
        auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (a == "--port") port = std::stoi (next());
        else if (a == "--room") room = next();
        else if (a == "--password") password = next();
        else if (a == "--e2ee") e2ee = true;
        else if (a == "--codec") codecName = next();
        else if (a == "--packets") packets = std::stoi (next());
        else if (a == "--rate") rate = std::stod (next());
        else if (a == "--target") target = std::stoi (next());
        else if (a == "--malformed") malformed = true;
        else if (a == "--heartbeat") heartbeat = true;
        else if (a == "--ref") refPath = next();
        else if (a == "--then-pcm16") thenPcm16 = std::stoi (next());
        else if (a == "--max-listeners") maxListeners = std::stoi (next());
        else if (a == "--expire-min") expireMin = std::stoi (next());
        else if (a == "--watermark") watermark = true;
        else
        {
            std::cerr << "unknown argument " << a << "\n";
            return 2;
        }
    }
    if (port <= 0 || room.empty() || refPath.empty())
    {
        std::cerr << "need --port, --room and --ref\n";
        return 2;
    }
    const bool opus = codecName == "opus";
    // Overrides --rate, because Opus works only at a few fixed rates and 44100 is not among them.
    if (opus) rate = 48000;
    // The defaults describe pcm16. The frame count sets the packet length in time: at 48000 Hz,
    // 240 frames last 5 ms and 480 frames 10 ms.
    uint8_t codec = 1;
    int frames = 240;
    uint8_t flags = sp::kFlagHostPlaying;
    if (codecName == "pcm24")
    {
        codec = 2;
        frames = 160;
    }
    else if (codecName == "l24z")
    {
        codec = 2;
        frames = 160;
        // Shares codec number 2 with pcm24; only this flag asks for the lossless form.
        flags |= sp::kFlagLossless24;
    }
    else if (codecName == "adpcm")
    {
        codec = 0;
        frames = 480;
    }
    else if (opus)
    {
        codec = 3;
        frames = 480;
    }
    else if (codecName != "pcm16")
    {
        std::cerr << "unknown codec\n";
        return 2;
    }

    const sp::e2ee::MediaKey key = sp::e2ee::deriveMediaKey (room, password);
    // Takes both the option and a password. With --e2ee alone the packets go out plain.
    const bool encipher = e2ee && ! password.empty();

    // Packets first, and what the C++ side decodes from them.
    std::vector<std::vector<uint8_t>> wire;
    std::vector<float> reference;
    // The ADPCM state and the Opus encoder and decoder live outside the loop because they carry
    // history from packet to packet. Packets must be made and decoded in sending order, or the
    // reference would differ from what a listener hears.
    sp::AdpcmStereoState adpcm;
    sp::OpusPacketEncoder opusEnc;
    sp::OpusPacketDecoder opusDec;
    std::vector<float> block (static_cast<size_t> (frames) * 2);
    // Runs on across packets so that the tones keep their phase; starting again at 0 in each
    // packet would put a jump at the boundaries.
    long frame = 0;
    bool sawLossless = false;
    for (int p = 0; p < packets; ++p)
    {
        for (int i = 0; i < frames; ++i, ++frame)
        {
            block[i * 2] = tone (440.0, frame, rate, 0.5);
            block[i * 2 + 1] = tone (1000.0, frame, rate, 0.25);
        }
        sp::PacketHeader h;
        h.codec = codec;
        h.channels = 2;
        h.numFrames = static_cast<uint16_t> (frames);
        h.sampleRate = static_cast<uint32_t> (rate);
        h.seq = 1000u + static_cast<uint32_t> (p);
        h.playheadMs = static_cast<uint32_t> (61234 + p * 10);
        h.targetBufferMs = static_cast<uint16_t> (target);
        h.flags = flags;
        std::vector<uint8_t> out;
        if (opus)
        {
            if (! opusEnc.encodePacket (h, block.data(), out, true)) return 3;
            std::vector<float> dec;
            sp::PacketHeader rh;
            sp::readHeader (out.data(), out.size(), rh);
            // The payload starts after the 24-byte header.
            opusDec.decodePacket (rh, out.data() + 24, out.size() - 24, dec);
            reference.insert (reference.end(), dec.begin(), dec.end());
        }
        else
        {
            sp::encodePacket (h, block.data(), adpcm, out);
            // The flag is read back from the finished packet, since asking for the lossless form
            // does not prove that the encoder used it. One such packet is enough for the check
            // after the loops.
            if (out[22] & sp::kFlagLossless24) sawLossless = true;
            std::vector<float> dec;
            sp::PacketHeader rh;
            if (! sp::decodePacket (out.data(), out.size(), rh, dec)) return 3;
            reference.insert (reference.end(), dec.begin(), dec.end());
        }
        // Has to come after the decoding above, which takes no key and needs the plain bytes.
        if (encipher && ! sp::e2ee::encryptAudioPacketInPlace (key, out.data(), out.size())) return 3;
        wire.push_back (std::move (out));
    }
    // A change of codec after the main stream (not in the reference).
    for (int p = 0; p < thenPcm16; ++p)
    {
        std::vector<float> pcm (240 * 2, 0.1f);
        sp::PacketHeader h;
        h.codec = 1;
        h.numFrames = 240;
        h.sampleRate = 48000;
        // Numbering continues where the main stream stopped, 1040 after 40 packets, so the change
        // of codec does not look like packet loss as well.
        h.seq = 1000u + static_cast<uint32_t> (packets + p);
        h.targetBufferMs = static_cast<uint16_t> (target);
        h.flags = sp::kFlagHostPlaying;
        std::vector<uint8_t> out;
        sp::encodePacket (h, pcm.data(), adpcm, out);
        if (encipher) sp::e2ee::encryptAudioPacketInPlace (key, out.data(), out.size());
        wire.push_back (std::move (out));
    }
    if (codecName == "l24z" && ! sawLossless)
    {
        std::cerr << "the lossless form was not chosen\n";
        return 3;
    }
    {
        // Raw interleaved 32-bit floats in the machine's byte order, without a header. 40 packets
        // of 240 stereo frames make 76,800 bytes. The inner scope closes the file before the
        // network part begins.
        std::ofstream ref (refPath, std::ios::binary);
        ref.write (reinterpret_cast<const char*> (reference.data()), static_cast<std::streamsize> (reference.size() * 4));
    }

    try
    {
        boost::asio::io_context io;
        tcp::resolver resolver (io);
        websocket::stream<tcp::socket> ws (io);
        boost::asio::connect (ws.next_layer(), resolver.resolve ("127.0.0.1", std::to_string (port)));
        // The settings travel in the query of the upgrade request, so they must be complete before
        // the handshake. With --e2ee the key is a token derived from room and password, and the
        // password itself is not sent.
        std::string wsPath = "/ws/publish?room=" + urlEncode (room);
        if (! password.empty())
            wsPath += "&key=" + urlEncode (e2ee ? sp::e2ee::deriveAuthToken (room, password) : password);
        if (e2ee) wsPath += "&e2ee=1";
        if (watermark) wsPath += "&wm=1";
        if (maxListeners > 0) wsPath += "&maxListeners=" + std::to_string (maxListeners);
        if (expireMin > 0) wsPath += "&expireMin=" + std::to_string (expireMin);
        ws.handshake ("127.0.0.1:" + std::to_string (port), wsPath);
        ws.binary (true);
        // endl flushes, which matters when the output is a pipe: the word would otherwise wait in
        // the buffer while the driver waits for it.
        std::cout << "joined" << std::endl;

        // The relay's messages to the publisher are read and dropped on their own thread.
        std::thread reader ([&] {
            beast::flat_buffer b;
            beast::error_code ec;
            for (;;)
            {
                // Beast answers pings only while a read is running, so this loop also keeps the
                // connection alive. It ends with the first error, which the shutdown at the end of
                // main brings about.
                ws.read (b, ec);
                if (ec) return;
                b.consume (b.size());
            }
        });

        // Waits at least 20 seconds (400 times 50 ms) if nobody comes, then sends anyway.
        for (int i = 0; i < 400 && listenersInRoom (port, room) < 1; ++i)
            std::this_thread::sleep_for (std::chrono::milliseconds (50));
        std::this_thread::sleep_for (std::chrono::milliseconds (300));

        auto send = [&] (const std::vector<uint8_t>& bytes) { ws.write (boost::asio::buffer (bytes)); };
        if (malformed)
        {
            // Every one of these must leave the page's ring untouched.
            const std::vector<uint8_t>& good = wire.front();
            std::vector<std::vector<uint8_t>> bad;
            // One byte less than the 24-byte header.
            bad.emplace_back (good.begin(), good.begin() + 23); // too short for a header
            auto wrongMagic = good;
            wrongMagic[2] = 'Y';
            bad.push_back (wrongMagic);
            auto talkback = good;
            talkback[3] = 'T';
            bad.push_back (talkback);
            auto mono = good;
            // Byte 5 is the channel count. The payload still holds two channels, so header and
            // data disagree.
            mono[5] = 1;
            bad.push_back (mono);
            auto noChannels = good;
            noChannels[5] = 0;
            bad.push_back (noChannels);
            auto cut = good;
            cut.resize (good.size() - 1);
            bad.push_back (cut); // payload one byte short
            // The payloads below are put together by hand and not enciphered, so they are sent
            // only in a plain stream.
            if (! encipher)
            {
                // Lossless planes that never end, and an Opus length past the end.
                std::vector<uint8_t> runaway (good.begin(), good.begin() + 24);
                runaway[4] = 2;
                runaway[22] = sp::kFlagLossless24;
                runaway.insert (runaway.end(), 400, 0xFF);
                bad.push_back (runaway);
                std::vector<uint8_t> opusLong (good.begin(), good.begin() + 24);
                opusLong[4] = 3;
                // In little-endian order the length reads 0x03E8, or 1000, while only six bytes
                // follow the header in all. Clearing the two low bytes further down gives the
                // other edge, a length of 0.
                opusLong.insert (opusLong.end(), { 0xE8, 0x03, 0x00, 0x00, 0x01, 0x02 });
                bad.push_back (opusLong);
                std::vector<uint8_t> opusZero = opusLong;
                opusZero[24] = 0;
                opusZero[25] = 0;
                bad.push_back (opusZero);
            }
            for (const auto& b : bad) send (b);
        }
        const double packetSeconds = frames / rate;
        const auto start = std::chrono::steady_clock::now();
        // Each packet has its time counted from start, so a late wake-up does not add to the next
        // delay. With 5 ms packets, number 40 is due after 40 * 0.005 * 5e5 = 100,000
        // microseconds, half of the 200 ms it takes to play the packets before it.
        for (size_t i = 0; i < wire.size(); ++i)
        {
            send (wire[i]);
            // Twice real time: quick, and well inside the relay's listener queue.
            std::this_thread::sleep_until (start + std::chrono::microseconds (static_cast<long> (i * packetSeconds * 5e5)));
        }
        if (heartbeat)
        {
            // Twenty bare headers, 100 ms apart, keep the stream alive for about two seconds
            // without audio. All carry the same sequence number, the one after the last main
            // packet.
            std::vector<uint8_t> hb (24);
            sp::PacketHeader h = sp::makeHeartbeatHeader (codec, static_cast<uint32_t> (rate), 1000u + packets, 70000,
                                                          static_cast<uint16_t> (target), false);
            sp::writeHeader (h, hb.data());
            for (int i = 0; i < 20; ++i)
            {
                send (hb);
                std::this_thread::sleep_for (std::chrono::milliseconds (100));
            }
        }
        std::cout << "sent" << std::endl;
        std::string line;
        // Holds the connection open until the driver closes standard input; the lines themselves
        // are ignored.
        while (std::getline (std::cin, line))
        {
        }
        beast::error_code ec;
        // The shutdown makes the blocked read in the other thread return with an error. It must
        // come before join, which would otherwise wait for ever. Errors go into ec and are
        // dropped, since the relay may have closed its end already.
        ws.next_layer().shutdown (tcp::socket::shutdown_both, ec);
        ws.next_layer().close (ec);
        reader.join();
    }
    catch (const std::exception& e)
    {
        std::cerr << "publisher: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
