/*
 * Checks the end-to-end encryption from the bottom up: the ChaCha20 block function against
 * published vectors, then key and token derivation, then the three users of the cipher, which are
 * audio packets, comment texts and video payloads. The helpers at the top turn hex into bytes and
 * back and build repeatable keys and packets. The layout tests rebuild nonce, keystream and check
 * value by hand from chacha20Block, so they pin the byte format and not just that encryption and
 * decryption agree. The other tests alter keys, header bytes or lengths and look at the return
 * value and at what is left in the output. No state is shared between tests.
 */
#include "E2ee.h"
#include "StreamProtocol.h"

#include <tovel_e2ee_labels.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace stream_protocol;
using namespace stream_protocol::e2ee;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Takes two digits at a time, so "4a" becomes the single byte 0x4a; an odd digit at the end is
// dropped.
Bytes fromHex (const std::string& hex)
{
    Bytes out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back (std::uint8_t (std::stoi (hex.substr (i, 2), nullptr, 16)));
    return out;
}

// Writes the high half of each byte first and in lower case, because the expected strings are
// compared as text and are lower case too.
std::string toHex (const std::uint8_t* p, std::size_t n)
{
    static const char* d = "0123456789abcdef";
    std::string s;
    for (std::size_t i = 0; i < n; ++i)
    {
        s += d[p[i] >> 4];
        s += d[p[i] & 15];
    }
    return s;
}

MediaKey rfcKey()
{
    MediaKey k;
    for (std::size_t i = 0; i < 32; ++i)
        k[i] = std::uint8_t (i);
    return k;
}

// The sum wraps at 256, so keyOf (1) starts 37, 48, 59. As 37 is odd, two different seeds give
// keys that differ in every byte, which the wrong-key tests build on.
MediaKey keyOf (std::uint8_t seed)
{
    MediaKey k;
    for (std::size_t i = 0; i < 32; ++i)
        k[i] = std::uint8_t (seed * 37 + i * 11);
    return k;
}

// The string needs at least 24 digits, since 12 bytes are copied whatever its length.
Nonce nonceFromHex (const std::string& hex)
{
    Nonce n;
    const Bytes b = fromHex (hex);
    std::memcpy (n.data(), b.data(), 12);
    return n;
}

// Builds a real encoded packet with encodePacket, the same one for the same arguments. Kind 'T'
// gives mono talkback, anything else stereo programme, so the default 240 frames are 480 samples.
Bytes programmePacket (std::uint32_t seq, std::uint16_t frames = 240, char kind = '1')
{
    PacketHeader h;
    h.kind = kind == 'T' ? kKindTalkback : kKindProgramme;
    h.codec = kCodecPcm16;
    h.channels = kind == 'T' ? 1 : 2;
    h.numFrames = frames;
    h.sampleRate = 48000;
    h.seq = seq;
    h.playheadMs = 987654;
    h.targetBufferMs = 250;
    h.flags = kFlagHostPlaying;
    std::vector<float> s (std::size_t (frames) * h.channels);
    // The sequence number shifts the phase of the sine, so packets with different numbers also
    // carry different audio.
    for (std::size_t i = 0; i < s.size(); ++i)
        s[i] = float (0.5 * std::sin (0.01 * double (i) + seq));
    AdpcmStereoState st;
    Bytes out;
    encodePacket (h, s.data(), st, out);
    return out;
}

} // namespace

TEST (ChaCha20, Rfc7539BlockFunctionVector)
{
    // RFC 7539, section 2.3.2.
    std::uint8_t block[64];
    ASSERT_TRUE (chacha20Block (rfcKey(), 1, nonceFromHex ("000000090000004a00000000"), block));
    EXPECT_EQ (toHex (block, 64),
               "10f1e7e4d13b5915500fdd1fa32071c4c7d1f4c733c068030422aa9ac3d46c4e"
               "d2826446079faa0914c2d705d98b02a2b5129cd1de164eb9cbd083e8a2503c4e");
}

TEST (ChaCha20, Rfc7539KeystreamVectors)
{
    // Appendix A.1, test vectors 1 and 2: all-zero key and nonce, counters 0 and 1.
    const MediaKey zero {};
    std::uint8_t block[64];
    ASSERT_TRUE (chacha20Block (zero, 0, Nonce {}, block));
    EXPECT_EQ (toHex (block, 64),
               "76b8e0ada0f13d90405d6ae55386bd28bdd219b8a08ded1aa836efcc8b770dc7"
               "da41597c5157488d7724e03fb8d84a376a43b8f41518a11cc387b669b2ee6586");
    ASSERT_TRUE (chacha20Block (zero, 1, Nonce {}, block));
    EXPECT_EQ (toHex (block, 64),
               "9f07e7be5551387a98ba977c732d080dcb0f29a048e3656912c6533e32ee7aed"
               "29b721769ce64e43d57133b074d839d531ed1f28510afb45ace10a1f4b794d6f");
}

TEST (ChaCha20, Rfc7539EncryptionVectorThroughConsecutiveBlocks)
{
    // Section 2.4.2: the "sunscreen" plaintext, counter 1. Our data always runs
    // over blocks 1, 2, ... of one nonce, exactly as here.
    const std::string plain = "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the "
                              "future, sunscreen would be it.";
    const Nonce nonce = nonceFromHex ("000000000000004a00000000");
    Bytes out (plain.begin(), plain.end());
    // The text is 114 bytes long, so the loop runs twice: block 1 covers the first 64 bytes and
    // block 2 the last 50. The inner limit keeps the unused end of the second keystream block out
    // of it.
    for (std::size_t b = 0; b * 64 < out.size(); ++b)
    {
        std::uint8_t ks[64];
        ASSERT_TRUE (chacha20Block (rfcKey(), std::uint32_t (1 + b), nonce, ks));
        for (std::size_t i = b * 64; i < std::min (out.size(), (b + 1) * 64); ++i)
            out[i] ^= ks[i - b * 64];
    }
    EXPECT_EQ (toHex (out.data(), out.size()),
               "6e2e359a2568f98041ba0728dd0d6981e97e7aec1d4360c20a27afccfd9fae0b"
               "f91b65c5524733ab8f593dabcd62b3571639d624e65152ab8f530c359f0861d8"
               "07ca0dbf500d6a6156a38e088a22b65e52bc514d16ccf806818ce91ab7793736"
               "5af90bbf74a35be6b40b8eedf2785e42874d");
}

TEST (E2eeDerivation, Sha256AndBase64)
{
    const Digest abc = sha256 ("abc", 3);
    EXPECT_EQ (toHex (abc.data(), 32), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // A null pointer is accepted when the length is zero.
    const Digest empty = sha256 (nullptr, 0);
    EXPECT_EQ (toHex (empty.data(), 32), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // Lengths 1 and 4 both leave one byte over and so end in two pad signs; length 6 divides
    // evenly and has none.
    EXPECT_EQ (base64Encode ("f", 1), "Zg==");
    EXPECT_EQ (base64Encode ("foob", 4), "Zm9vYg==");
    EXPECT_EQ (base64Encode ("foobar", 6), "Zm9vYmFy");
    EXPECT_EQ (base64Encode ("", 0), "");
}

TEST (E2eeDerivation, MediaKeyAndTokenUseTheSharedLabels)
{
    // A changed label would change every derived key and token, so the labels themselves are fixed
    // here before anything is derived from them.
    ASSERT_STREQ (tovel_e2ee::kMediaLabel, "tovel-listen-media-1");
    ASSERT_STREQ (tovel_e2ee::kAuthLabel, "tovel-listen-auth-1");
    const MediaKey k = deriveMediaKey ("Studio-7", "p\xc3\xa4sswo\xcc\x88rd");
    const std::string t = deriveAuthToken ("Studio-7", "p\xc3\xa4sswo\xcc\x88rd");
    // Independently computed: sha256(label + room + ":" + password).
    const std::string label = std::string (tovel_e2ee::kMediaLabel) + "Studio-7:p\xc3\xa4sswo\xcc\x88rd";
    // The expected input repeats the password byte for byte, including an "o" followed by a
    // separate combining mark. A derivation that normalised the text before hashing would fail
    // here.
    const Digest d = sha256 (label.data(), label.size());
    EXPECT_EQ (toHex (k.data(), 32), toHex (d.data(), 32));
    // Five characters of prefix and 32 hex digits, which are the first 16 bytes of the digest. The
    // media key uses all 32 bytes of its own digest.
    EXPECT_EQ (t.size(), 37u);
    EXPECT_EQ (t.substr (0, 5), "e2ee:");
    const std::string authInput = std::string (tovel_e2ee::kAuthLabel) + "Studio-7:p\xc3\xa4sswo\xcc\x88rd";
    const Digest a = sha256 (authInput.data(), authInput.size());
    EXPECT_EQ (t.substr (5), toHex (a.data(), 16));

    // Fixed values for the page and the relay to check their own derivations against.
    const MediaKey k2 = deriveMediaKey ("Studio-7", "p\xc3\xa4ssw\xc3\xb6rd");
    EXPECT_EQ (toHex (k2.data(), 32), "77b1b82684ef3168e54657aba40b4b1b2c4b93151e22d99f224dfb1227168c73");
    EXPECT_EQ (deriveAuthToken ("Studio-7", "p\xc3\xa4ssw\xc3\xb6rd"), "e2ee:9ffacbba54d108bce8e0c73f2535254c");

    // Without a password the token is an empty string, without even the prefix.
    EXPECT_EQ (deriveAuthToken ("Studio-7", ""), "");
}

TEST (E2eeAudio, RoundTripRestoresEveryByte)
{
    const MediaKey key = keyOf (1);
    for (char kind : { '1', 'T' })
    {
        const Bytes plain = programmePacket (77, 240, kind);
        Bytes p = plain;
        ASSERT_TRUE (encryptAudioPacketInPlace (key, p.data(), p.size()));
        EXPECT_EQ (p.size(), plain.size());
        EXPECT_EQ (p[22], plain[22] | kFlagEncrypted);
        // Bytes 0 to 21 stay readable, byte 22 gains the flag and the payload from byte 24 on is
        // enciphered. Byte 23 is left out of these comparisons because it receives the check
        // value.
        EXPECT_TRUE (std::equal (plain.begin(), plain.begin() + 22, p.begin()));
        EXPECT_FALSE (std::equal (plain.begin() + 24, plain.end(), p.begin() + 24));
        ASSERT_TRUE (decryptAudioPacketInPlace (key, p.data(), p.size()));
        // The whole packet is compared, so decryption must also take the flag out of byte 22 and
        // put byte 23 back.
        EXPECT_EQ (p, plain);
    }
}

TEST (E2eeAudio, NonceCheckAndKeystreamLayout)
{
    const MediaKey key = keyOf (2);
    // With 20 stereo frames of 16 bits the payload is 80 bytes, enough for the comparison with a
    // full 64-byte keystream block below.
    Bytes p = programmePacket (0x01020304, 20);
    p[22] = 0x05 | kFlagEncrypted; // a stale bit 0x10 is cleared before the nonce is built
    const Bytes plain = p;
    ASSERT_TRUE (encryptAudioPacketInPlace (key, p.data(), p.size()));

    const Nonce n = audioNonce (plain.data());
    // Multi-byte values enter the nonce with the low byte first, so sequence number 0x01020304
    // appears as 04 03 02 01. The flags byte enters as 0x05, without the encrypted bit, so sender
    // and receiver get the same nonce whether or not the bit is set yet.
    const Bytes expectedNonce { '1', kCodecPcm16, 2, 0x05, 0x04, 0x03, 0x02, 0x01,
                                plain[16], plain[17], plain[18], plain[19] };
    EXPECT_EQ (Bytes (n.begin(), n.end()), expectedNonce);

    std::uint8_t b0[64], b1[64];
    // Block 0 is kept for the check value and the payload starts with block 1, so no keystream
    // byte serves both.
    ASSERT_TRUE (chacha20Block (key, 0, n, b0));
    ASSERT_TRUE (chacha20Block (key, 1, n, b1));
    for (std::size_t i = 0; i < 64; ++i)
        EXPECT_EQ (std::uint8_t (p[24 + i] ^ plain[24 + i]), b1[i]) << i;

    // The check: FNV-1a from keystream word 0, folded, XOR block-0 byte 4.
    std::uint32_t h = std::uint32_t (b0[0]) | (std::uint32_t (b0[1]) << 8) | (std::uint32_t (b0[2]) << 16) | (std::uint32_t (b0[3]) << 24);
    // The hash runs over the payload before encryption, so a receiver can compare it only after
    // deciphering. The header is not hashed; a change there shows only if it changes the nonce.
    for (std::size_t i = 24; i < plain.size(); ++i)
        h = (h ^ plain[i]) * 16777619u;
    const std::uint8_t check = std::uint8_t ((h & 0xff) ^ ((h >> 8) & 0xff) ^ ((h >> 16) & 0xff) ^ (h >> 24) ^ b0[4]);
    EXPECT_EQ (p[23], check);
    EXPECT_EQ (p[22], 0x05 | kFlagEncrypted);
}

TEST (E2eeAudio, HeartbeatsAndPlainPacketsPassThrough)
{
    const MediaKey key = keyOf (3);
    Bytes hb (24);
    writeHeader (makeHeartbeatHeader (1, 48000, 5, 0, 250, false), hb.data());
    const Bytes before = hb;
    // False here means there was nothing to encipher: a heartbeat is a bare 24-byte header, and it
    // is left untouched.
    EXPECT_FALSE (encryptAudioPacketInPlace (key, hb.data(), hb.size()));
    EXPECT_EQ (hb, before);
    // Decryption answers true for a packet without the flag, so true does not tell a caller that
    // the packet had been enciphered.
    EXPECT_TRUE (decryptAudioPacketInPlace (key, hb.data(), hb.size()));
    EXPECT_FALSE (encryptAudioPacketInPlace (key, nullptr, 100));

    hb[22] |= kFlagEncrypted; // header-only but marked enciphered
    EXPECT_FALSE (decryptAudioPacketInPlace (key, hb.data(), hb.size()));
    EXPECT_FALSE (decryptAudioPacketInPlace (key, hb.data(), 23));
    EXPECT_FALSE (decryptAudioPacketInPlace (key, nullptr, 24));

    const Bytes plain = programmePacket (1);
    Bytes copy = plain;
    EXPECT_TRUE (decryptAudioPacketInPlace (key, copy.data(), copy.size()));
    EXPECT_EQ (copy, plain);
}

TEST (E2eeAudio, WrongKeyIsDetected)
{
    int refused = 0;
    // The nonce comes from the header and nothing is drawn at random. The changing sequence number
    // gives 256 different nonces, hence 256 separate trials of the check.
    for (std::uint32_t seq = 0; seq < 256; ++seq)
    {
        Bytes p = programmePacket (seq, 16);
        ASSERT_TRUE (encryptAudioPacketInPlace (keyOf (4), p.data(), p.size()));
        refused += decryptAudioPacketInPlace (keyOf (5), p.data(), p.size()) ? 0 : 1;
    }
    // An 8-bit check: about 1 in 256 passes by chance.
    EXPECT_GE (refused, 245);
}

TEST (E2eeAudio, HeaderBytesInsideTheNonceAreBound)
{
    const MediaKey key = keyOf (6);
    Bytes enc = programmePacket (9, 40);
    ASSERT_TRUE (encryptAudioPacketInPlace (key, enc.data(), enc.size()));

    int bound = 0, boundFailures = 0;
    // These twelve positions are the header bytes that make up the nonce, tried with three changes
    // each, 36 in all. None of the changes touches bit 0x10 of byte 22; clearing it would make the
    // packet count as plain and be accepted. Byte 23 is in neither list, as it holds the check
    // itself.
    for (std::size_t pos : { 3u, 4u, 5u, 12u, 13u, 14u, 15u, 16u, 17u, 18u, 19u, 22u })
        for (std::uint8_t delta : { 0x01, 0x40, 0x80 })
        {
            Bytes p = enc;
            p[pos] = std::uint8_t (p[pos] ^ delta);
            // Any kind other than 'T' counts as programme, so a plain bit flip would leave the
            // nonce as it was. Only a change to 'T' has an effect.
            if (pos == 3)
                p[3] = 'T';
            ++bound;
            boundFailures += decryptAudioPacketInPlace (key, p.data(), p.size()) ? 0 : 1;
        }
    EXPECT_GE (boundFailures, bound - 2); // each passes with chance 1/256

    // Bytes outside the nonce can change, such as the seat the relay writes into byte 21.
    for (std::size_t pos : { 0u, 1u, 2u, 6u, 7u, 8u, 9u, 10u, 11u, 20u, 21u })
    {
        Bytes p = enc;
        p[pos] = std::uint8_t (p[pos] ^ 0x30);
        EXPECT_TRUE (decryptAudioPacketInPlace (key, p.data(), p.size())) << pos;
    }
}

TEST (E2eeAudio, TalkbackAndProgrammeGetDifferentNonces)
{
    Bytes a = programmePacket (1, 10);
    Bytes b = a;
    b[3] = 'T';
    // Both directions can use the same key and sequence number. The kind byte keeps their nonces
    // apart, so they do not share a keystream.
    EXPECT_NE (audioNonce (a.data()), audioNonce (b.data()));
    Bytes c = a;
    c[3] = 'Q'; // anything but "T" counts as programme
    EXPECT_EQ (audioNonce (a.data()), audioNonce (c.data()));
}

TEST (E2eeComment, RoundTripAndSizes)
{
    const MediaKey key = keyOf (7);
    for (const std::string& text : { std::string(), std::string ("Bar 12: vocal too loud"),
                                     std::string ("\xe4\xba\xba\xe5\xa3\xb0\xe5\xa4\xaa\xe5\xa4\xa7"), std::string (300, 'x') })
    {
        const std::string enc = encryptCommentText (key, text);
        ASSERT_EQ (enc.rfind ("e2ee1:", 0), 0u);
        // Six characters of prefix, then base64 over the text and 13 further bytes, rounded up to
        // groups of three. The 22-character text gives 35 bytes, 12 groups and 54 characters in
        // all.
        EXPECT_EQ (enc.size(), 6 + 4 * ((13 + text.size() + 2) / 3));
        // The old content makes the empty text a real case: the output must be replaced, not just
        // left alone.
        std::string out = "old";
        ASSERT_TRUE (decryptCommentText (&key, enc, out));
        EXPECT_EQ (out, text);
    }
    EXPECT_EQ (encryptCommentText (key, "").size(), 26u);
    // Fresh nonce each time.
    EXPECT_NE (encryptCommentText (key, "same"), encryptCommentText (key, "same"));
}

TEST (E2eeComment, LenientDecoding)
{
    const MediaKey key = keyOf (8);
    const std::string enc = encryptCommentText (key, "Chorus: more reverb, please");
    std::string body = enc.substr (6);
    std::string spaced = "e2ee1:";
    // Puts white space after every tenth character, in turn a space with a tab and a line break,
    // as a text wrapped on its way might have.
    for (std::size_t i = 0; i < body.size(); ++i)
    {
        spaced += body[i];
        if (i % 10 == 9)
            spaced += (i % 20 == 19) ? "\r\n" : " \t";
    }
    std::string out;
    ASSERT_TRUE (decryptCommentText (&key, spaced, out));
    EXPECT_EQ (out, "Chorus: more reverb, please");

    // Without padding, and with junk after the first "=".
    std::string unpadded = enc;
    // The 27 characters and 13 further bytes make 40, one more than a multiple of three, so there
    // are two pad signs to remove.
    while (unpadded.back() == '=')
        unpadded.pop_back();
    EXPECT_TRUE (decryptCommentText (&key, unpadded, out));
    EXPECT_TRUE (decryptCommentText (&key, unpadded + "=*!", out));

    std::string star = enc;
    // Position 10 is four characters into the base64 part. Ahead of any "=" a foreign character
    // makes the whole text invalid, while after one it is ignored.
    star.insert (10, "*");
    out = "kept";
    EXPECT_FALSE (decryptCommentText (&key, star, out));
    EXPECT_EQ (out, "kept");
}

TEST (E2eeComment, PlainTextNoKeyAndMalformedInput)
{
    const MediaKey key = keyOf (9);
    std::string out;
    // Text without the prefix is handed through unchanged and counts as success, even with no key.
    EXPECT_TRUE (decryptCommentText (nullptr, "just text", out));
    EXPECT_EQ (out, "just text");
    EXPECT_TRUE (decryptCommentText (nullptr, "E2EE1:abcd", out)); // the prefix is case-sensitive
    EXPECT_EQ (out, "E2EE1:abcd");

    // None of the four refusals below may touch the output, so a caller keeps what it had.
    out = "kept";
    EXPECT_FALSE (decryptCommentText (nullptr, encryptCommentText (key, "hi"), out));
    EXPECT_FALSE (decryptCommentText (&key, "e2ee1:", out));
    EXPECT_FALSE (decryptCommentText (&key, "e2ee1:   ", out));
    EXPECT_FALSE (decryptCommentText (&key, "e2ee1:QUJD", out)); // 3 bytes, fewer than 13
    EXPECT_EQ (out, "kept");
}

TEST (E2eeComment, WrongKeyIsDetected)
{
    int refused = 0;
    // Each comment gets a fresh nonce, so the number of refusals can vary from run to run. The
    // limit leaves room for 16 accidental passes in 256.
    for (int i = 0; i < 256; ++i)
    {
        const MediaKey right = keyOf (10), wrong = keyOf (11);
        std::string out;
        refused += decryptCommentText (&wrong, encryptCommentText (right, "note"), out) ? 0 : 1;
    }
    EXPECT_GE (refused, 240);
}

TEST (E2eeVideo, RoundTripTagAndNonceLayout)
{
    const MediaKey key = keyOf (12);
    Bytes frame (3000);
    for (std::size_t i = 0; i < frame.size(); ++i)
        frame[i] = std::uint8_t (i * 7);
    Bytes enc;
    ASSERT_TRUE (encryptVideoPayload (key, 3, true, 0x1234, 1920, 0xa1b2c3d4, frame.data(), frame.size(), enc));
    // The four extra bytes are the tag, which stands in front of the enciphered frame.
    ASSERT_EQ (enc.size(), frame.size() + 4);

    const Nonce n = videoNonce (3, true, 0x1234, 1920, 0xa1b2c3d4);
    // The leading 'V' differs from the '1' or 'T' that starts an audio nonce, so video and audio
    // under one key never meet on the same nonce. 1920 is 0x0780 and is stored as 80 07.
    EXPECT_EQ (Bytes (n.begin(), n.end()), (Bytes { 'V', 3, 1, 0, 0x34, 0x12, 0x80, 0x07, 0xd4, 0xc3, 0xb2, 0xa1 }));
    std::uint8_t b0[64], b1[64];
    ASSERT_TRUE (chacha20Block (key, 0, n, b0));
    ASSERT_TRUE (chacha20Block (key, 1, n, b1));
    for (std::size_t i = 0; i < 64; ++i)
        EXPECT_EQ (std::uint8_t (enc[4 + i] ^ frame[i]), b1[i]);
    std::uint32_t h = 0x811C9DC5u ^ (std::uint32_t (b0[0]) | (std::uint32_t (b0[1]) << 8) | (std::uint32_t (b0[2]) << 16) | (std::uint32_t (b0[3]) << 24));
    // As with audio, the hash covers the frame before encryption, but it also starts from a
    // constant and keeps its full 32 bits instead of being folded into one byte.
    for (auto c : frame)
        h = (h ^ c) * 16777619u;
    // The second keystream word of block 0 masks the result, so the hash of the frame does not
    // appear in the open.
    h ^= std::uint32_t (b0[4]) | (std::uint32_t (b0[5]) << 8) | (std::uint32_t (b0[6]) << 16) | (std::uint32_t (b0[7]) << 24);
    EXPECT_EQ (std::uint32_t (enc[0]) | (std::uint32_t (enc[1]) << 8) | (std::uint32_t (enc[2]) << 16) | (std::uint32_t (enc[3]) << 24), h);

    Bytes back;
    ASSERT_TRUE (decryptVideoPayload (key, 3, true, 0x1234, 1920, 0xa1b2c3d4, enc.data(), enc.size(), back));
    EXPECT_EQ (back, frame);
}

TEST (E2eeVideo, WrongKeyWrongValuesAndShortInput)
{
    const MediaKey key = keyOf (13);
    const Bytes frame (100, 0x5a);
    Bytes enc, out;
    ASSERT_TRUE (encryptVideoPayload (key, 2, false, 7, 1280, 99, frame.data(), frame.size(), enc));
    // Starts non-empty to show that a failed video decryption clears the output, unlike a failed
    // comment decryption, which leaves it alone.
    out = { 1 };
    EXPECT_FALSE (decryptVideoPayload (keyOf (14), 2, false, 7, 1280, 99, enc.data(), enc.size(), out));
    EXPECT_TRUE (out.empty());
    // This call and the next two change one nonce value each. Those values are not in the payload,
    // so the receiver must supply exactly what the sender used.
    EXPECT_FALSE (decryptVideoPayload (key, 2, true, 7, 1280, 99, enc.data(), enc.size(), out));
    EXPECT_FALSE (decryptVideoPayload (key, 2, false, 8, 1280, 99, enc.data(), enc.size(), out));
    EXPECT_FALSE (decryptVideoPayload (key, 2, false, 7, 1280, 100, enc.data(), enc.size(), out));
    // Four bytes hold the tag and no frame data, which is refused.
    EXPECT_FALSE (decryptVideoPayload (key, 2, false, 7, 1280, 99, enc.data(), 4, out));
    EXPECT_FALSE (decryptVideoPayload (key, 2, false, 7, 1280, 99, nullptr, 10, out));
    Bytes flipped = enc;
    // Byte 50 lies in the enciphered frame. Each hash step maps different values to different
    // results, so a single changed byte always changes the tag and this refusal does not depend on
    // chance.
    flipped[50] ^= 1;
    EXPECT_FALSE (decryptVideoPayload (key, 2, false, 7, 1280, 99, flipped.data(), flipped.size(), out));
    // The unaltered payload still opens, so the refusals above came from the changes and not from
    // a bad encryption.
    EXPECT_TRUE (decryptVideoPayload (key, 2, false, 7, 1280, 99, enc.data(), enc.size(), out));
}
