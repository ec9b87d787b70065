/*
 * Derives a room's key and token with SHA-256, and enciphers audio packets, comment texts and
 * video frames with ChaCha20. An encrypt or decrypt call builds a 12-byte nonce, keeps keystream
 * block 0 for the check and XORs the payload from block 1 on. The check covers the plaintext, so
 * encrypting computes it before the XOR and decrypting after it. The cipher calls of a thread
 * share one context that is keyed anew for each message, so a start and its apply calls must not
 * be interleaved with another cipher operation on that thread.
 */
#include "E2ee.h"

#include <tovel_e2ee_labels.h>

#include <juce_core/juce_core.h>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <climits>
#include <cstring>

namespace stream_protocol::e2ee {

namespace {

// One cipher context per thread, keyed afresh for every packet: no allocation
// and no algorithm look-up on the audio send path.
class Keystream
{
public:
    Keystream() = default;
    // A copy would hold the same context pointer, and both destructors would free it.
    Keystream (const Keystream&) = delete;
    Keystream& operator= (const Keystream&) = delete;
    ~Keystream() { EVP_CIPHER_CTX_free (ctx); }

    // Keys the stream at block `counter`.
    bool start (const MediaKey& key, std::uint32_t counter, const Nonce& nonce)
    {
        // The cipher is chosen once per context. Later calls pass a null cipher, which keeps
        // ChaCha20 and replaces only key and IV.
        if (ctx == nullptr)
        {
            ctx = EVP_CIPHER_CTX_new();
            if (ctx == nullptr || EVP_EncryptInit_ex (ctx, EVP_chacha20(), nullptr, nullptr, nullptr) != 1)
            {
                EVP_CIPHER_CTX_free (ctx);
                // Back to null, so that the next call tries again and the destructor does not free
                // the context twice.
                ctx = nullptr;
                return false;
            }
        }
        // The cipher's 16-byte IV: the block counter (u32 LE), then the nonce.
        std::uint8_t iv[16];
        for (int i = 0; i < 4; ++i)
            iv[i] = std::uint8_t (counter >> (8 * i));
        std::memcpy (iv + 4, nonce.data(), nonce.size());
        return EVP_EncryptInit_ex (ctx, nullptr, nullptr, key.data(), iv) == 1;
    }

    // XORs the next keystream bytes into `data`, in place.
    bool apply (std::uint8_t* data, std::size_t size)
    {
        // Successive calls continue the same keystream, so start must have succeeded first.
        // OpenSSL takes the length as an int, hence the chunks for very large sizes.
        while (size > 0)
        {
            const int chunk = size > std::size_t (INT_MAX / 2) ? INT_MAX / 2 : int (size);
            int written = 0;
            if (EVP_EncryptUpdate (ctx, data, &written, data, chunk) != 1 || written != chunk)
                return false;
            data += chunk;
            size -= std::size_t (chunk);
        }
        return true;
    }

    // Block 0 (the check's block), leaving the stream at block 1 for the data.
    bool startWithBlock0 (const MediaKey& key, const Nonce& nonce, std::uint8_t* block0)
    {
        // XOR over zeros leaves the bare keystream. Taking exactly 64 bytes uses up block 0, so
        // the next apply begins at block 1 and the check never shares keystream with the payload.
        std::memset (block0, 0, 64);
        return start (key, 0, nonce) && apply (block0, 64);
    }

private:
    EVP_CIPHER_CTX* ctx = nullptr;
};

Keystream& threadKeystream()
{
    // One instance per thread, freed when the thread ends, so no lock is needed.
    thread_local Keystream k;
    return k;
}

inline std::uint32_t word (const std::uint8_t* p)
{
    return std::uint32_t (p[0]) | (std::uint32_t (p[1]) << 8) | (std::uint32_t (p[2]) << 16) | (std::uint32_t (p[3]) << 24);
}

inline std::uint32_t fnv1a (std::uint32_t h, const std::uint8_t* p, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i)
        h = (h ^ p[i]) * 16777619u;
    return h;
}

Digest sha256Of (const std::string& s)
{
    return sha256 (s.data(), s.size());
}

int base64Value (char c)
{
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Skips whitespace, stops at the first "=", drops bits that do not fill a byte.
bool lenientBase64Decode (const char* text, std::size_t size, std::vector<std::uint8_t>& out)
{
    out.clear();
    std::uint32_t acc = 0;
    int bits = 0;
    for (std::size_t i = 0; i < size; ++i)
    {
        const char c = text[i];
        if (c == '\t' || c == '\n' || c == '\r' || c == ' ')
            continue;
        if (c == '=')
            break;
        const int v = base64Value (c);
        if (v < 0)
            return false;
        // At most 7 bits wait from earlier characters, so 24 bits hold everything still needed and
        // the shift cannot overflow.
        acc = ((acc << 6) | std::uint32_t (v)) & 0xffffffu;
        bits += 6;
        if (bits >= 8)
        {
            bits -= 8;
            out.push_back (std::uint8_t (acc >> bits));
        }
    }
    return true;
}

} // namespace

Digest sha256 (const void* bytes, std::size_t size)
{
    Digest d {};
    unsigned int len = 0;
    // Empty input may come with a null pointer; a valid one is passed in its place.
    if (EVP_Digest (size > 0 ? bytes : "", size, d.data(), &len, EVP_sha256(), nullptr) != 1 || len != d.size())
        d.fill (0);
    return d;
}

bool chacha20Block (const MediaKey& key, std::uint32_t counter, const Nonce& nonce, std::uint8_t* out64)
{
    std::memset (out64, 0, 64);
    // This re-keys the thread's shared context, so any stream open on it is lost.
    auto& ks = threadKeystream();
    if (ks.start (key, counter, nonce) && ks.apply (out64, 64))
        return true;
    std::memset (out64, 0, 64);
    return false;
}

std::string base64Encode (const void* bytes, std::size_t size)
{
    if (size == 0)
        return {};
    return juce::Base64::toBase64 (bytes, size).toStdString();
}

MediaKey deriveMediaKey (const std::string& roomId, const std::string& password)
{
    // The label keeps this digest apart from the one in deriveAuthToken for the same room and
    // password. An empty password still gives a key here. Both ends need identical strings, byte
    // for byte.
    return sha256Of (std::string (tovel_e2ee::kMediaLabel) + roomId + ":" + password);
}

std::string deriveAuthToken (const std::string& roomId, const std::string& password)
{
    if (password.empty())
        return {};
    const Digest d = sha256Of (std::string (tovel_e2ee::kAuthLabel) + roomId + ":" + password);
    static constexpr char hex[] = "0123456789abcdef";
    std::string token = kTokenPrefix;
    // Only the first 16 of the 32 digest bytes go into the token, high half first: 0x3f becomes
    // "3f".
    for (std::size_t i = 0; i < 16; ++i)
    {
        token += hex[d[i] >> 4];
        token += hex[d[i] & 15];
    }
    return token;
}

Nonce audioNonce (const std::uint8_t* h)
{
    // Both ends build the nonce from the packet header, so bytes 3 to 5, 12 to 19 and 22 must
    // arrive as they were sent. Changing one of them makes the receiver use another keystream.
    Nonce n {};
    n[0] = h[3] == 'T' ? 'T' : '1';
    n[1] = h[4];
    n[2] = h[5];
    // Bit 0x10 is set only after enciphering, so it is masked out to give sender and receiver the
    // same nonce: 0x13 and 0x03 both count as 0x03.
    n[3] = std::uint8_t (h[22] & ~0x10);
    std::memcpy (n.data() + 4, h + 12, 4);
    std::memcpy (n.data() + 8, h + 16, 4);
    return n;
}

Nonce videoNonce (std::uint8_t trackId, bool keyframe, std::uint16_t sequence, std::uint16_t width,
                  std::uint32_t timestampMs)
{
    Nonce n {};
    // Audio nonces start with '1' or 'T', so under the shared key a video frame cannot get an
    // audio packet's nonce.
    n[0] = 'V';
    n[1] = trackId;
    n[2] = keyframe ? 1 : 0;
    n[3] = 0;
    n[4] = std::uint8_t (sequence);
    n[5] = std::uint8_t (sequence >> 8);
    n[6] = std::uint8_t (width);
    // Low byte first, as for the sequence and the timestamp: width 1280 (0x0500) is stored as
    // 0x00, 0x05. Frames that agree in every field get the same keystream, so a sender has to vary
    // the sequence or timestamp under one key.
    n[7] = std::uint8_t (width >> 8);
    for (int i = 0; i < 4; ++i)
        n[8 + std::size_t (i)] = std::uint8_t (timestampMs >> (8 * i));
    return n;
}

std::uint8_t checkByte (const std::uint8_t* block0, const std::uint8_t* plain, std::size_t size)
{
    // Keystream word 0 seeds the hash and word 1 masks the result, so the check depends on key and
    // nonce as well as on the plaintext.
    const std::uint32_t h = fnv1a (word (block0), plain, size);
    // Folds the four hash bytes into one: 0x12345678 gives 0x78 ^ 0x56 ^ 0x34 ^ 0x12 = 0x08,
    // before the low byte of word 1 is mixed in.
    return std::uint8_t (h ^ (h >> 8) ^ (h >> 16) ^ (h >> 24) ^ word (block0 + 4));
}

std::uint32_t videoTag (const std::uint8_t* block0, const std::uint8_t* plain, std::size_t size)
{
    // Built like checkByte but keeps all 32 bits, since the video layout has four bytes for it.
    return fnv1a (0x811C9DC5u ^ word (block0), plain, size) ^ word (block0 + 4);
}

bool encryptAudioPacketInPlace (const MediaKey& key, std::uint8_t* packet, std::size_t size)
{
    if (packet == nullptr || size < 25)
        return false;
    const std::uint8_t plainFlags = std::uint8_t (packet[22] & ~0x10);
    std::uint8_t block0[64];
    auto& ks = threadKeystream();
    if (! ks.startWithBlock0 (key, audioNonce (packet), block0)) // the nonce ignores bit 0x10
        return false;
    // Must come before the XOR below, which overwrites the plaintext in place.
    const std::uint8_t check = checkByte (block0, packet + 24, size - 24);
    if (! ks.apply (packet + 24, size - 24))
        return false; // the cipher library failed; the caller must not send this packet
    packet[22] = std::uint8_t (plainFlags | 0x10);
    packet[23] = check;
    return true;
}

bool decryptAudioPacketInPlace (const MediaKey& key, std::uint8_t* packet, std::size_t size)
{
    if (packet == nullptr || size < 24)
        return false;
    // The flag alone decides whether a packet is treated as enciphered; a plain one passes without
    // any check.
    if ((packet[22] & 0x10) == 0)
        return true;
    if (size == 24)
        return false;
    std::uint8_t block0[64];
    auto& ks = threadKeystream();
    if (! ks.startWithBlock0 (key, audioNonce (packet), block0) || ! ks.apply (packet + 24, size - 24))
        return false;
    // The check can only be verified on the recovered plaintext, so the payload has already been
    // changed when this fails.
    if (checkByte (block0, packet + 24, size - 24) != packet[23])
        return false;
    packet[22] = std::uint8_t (packet[22] & ~0x10);
    packet[23] = 0;
    return true;
}

std::string encryptCommentText (const MediaKey& key, const std::string& text)
{
    // Layout: nonce in bytes 0 to 11, check in byte 12, ciphertext from 13. "hi" makes 15 bytes,
    // 20 base64 characters and, with the prefix, a 26-character result.
    std::vector<std::uint8_t> buf (13 + text.size());
    if (RAND_bytes (buf.data(), 12) != 1)
        return {};
    Nonce nonce {};
    std::memcpy (nonce.data(), buf.data(), 12);
    std::uint8_t block0[64];
    auto& ks = threadKeystream();
    // A cipher failure also gives an empty string, so a caller must not take an empty result for
    // an encrypted empty text.
    if (! ks.startWithBlock0 (key, nonce, block0))
        return {};
    const auto* plain = reinterpret_cast<const std::uint8_t*> (text.data());
    buf[12] = checkByte (block0, plain, text.size());
    if (! text.empty())
        std::memcpy (buf.data() + 13, plain, text.size());
    if (! ks.apply (buf.data() + 13, text.size()))
        return {};
    return std::string (kCommentPrefix) + base64Encode (buf.data(), buf.size());
}

bool decryptCommentText (const MediaKey* key, const std::string& text, std::string& out)
{
    // Without the terminating zero, which sizeof counts. A text shorter than the prefix compares
    // as different and is passed on as plain.
    constexpr std::size_t prefixLength = sizeof (kCommentPrefix) - 1;
    if (text.compare (0, prefixLength, kCommentPrefix) != 0)
    {
        out = text;
        return true;
    }
    if (key == nullptr || text.size() == prefixLength)
        return false;
    std::vector<std::uint8_t> bytes;
    // 13 bytes, the nonce and check with no ciphertext, are valid and stand for an empty text.
    if (! lenientBase64Decode (text.data() + prefixLength, text.size() - prefixLength, bytes) || bytes.size() < 13)
        return false;
    Nonce nonce {};
    std::memcpy (nonce.data(), bytes.data(), 12);
    std::uint8_t block0[64];
    auto& ks = threadKeystream();
    if (! ks.startWithBlock0 (*key, nonce, block0) || ! ks.apply (bytes.data() + 13, bytes.size() - 13))
        return false;
    if (checkByte (block0, bytes.data() + 13, bytes.size() - 13) != bytes[12])
        return false;
    // `out` is written only after the check has matched, which keeps it unchanged on every false.
    out.assign (reinterpret_cast<const char*> (bytes.data()) + 13, bytes.size() - 13);
    return true;
}

bool encryptVideoPayload (const MediaKey& key, std::uint8_t trackId, bool keyframe, std::uint16_t sequence,
                          std::uint16_t width, std::uint32_t timestampMs, const std::uint8_t* plain,
                          std::size_t size, std::vector<std::uint8_t>& out)
{
    // A null frame counts as empty and gives just the 4-byte tag.
    if (plain == nullptr)
        size = 0;
    std::uint8_t block0[64];
    auto& ks = threadKeystream();
    if (! ks.startWithBlock0 (key, videoNonce (trackId, keyframe, sequence, width, timestampMs), block0))
    {
        out.clear();
        return false;
    }
    const std::uint32_t tag = videoTag (block0, plain, size);
    // This may reallocate, and `plain` is read again below, so `plain` must not point into `out`.
    out.resize (4 + size);
    for (int i = 0; i < 4; ++i)
        out[std::size_t (i)] = std::uint8_t (tag >> (8 * i));
    if (size > 0)
        std::memcpy (out.data() + 4, plain, size);
    if (! ks.apply (out.data() + 4, size))
    {
        out.clear();
        return false;
    }
    return true;
}

bool decryptVideoPayload (const MediaKey& key, std::uint8_t trackId, bool keyframe, std::uint16_t sequence,
                          std::uint16_t width, std::uint32_t timestampMs, const std::uint8_t* encrypted,
                          std::size_t size, std::vector<std::uint8_t>& out)
{
    // Cleared before the input is read, so `encrypted` must not point into `out`.
    out.clear();
    // A tag with no payload behind it is refused, so the shortest accepted input has one
    // enciphered byte.
    if (encrypted == nullptr || size < 5)
        return false;
    std::uint8_t block0[64];
    auto& ks = threadKeystream();
    if (! ks.startWithBlock0 (key, videoNonce (trackId, keyframe, sequence, width, timestampMs), block0))
        return false;
    out.assign (encrypted + 4, encrypted + size);
    // The tag is compared only after deciphering. On a mismatch the wrongly deciphered bytes are
    // cleared, so a caller never sees them.
    if (! ks.apply (out.data(), out.size()) || videoTag (block0, out.data(), out.size()) != word (encrypted))
    {
        out.clear();
        return false;
    }
    return true;
}

} // namespace stream_protocol::e2ee
