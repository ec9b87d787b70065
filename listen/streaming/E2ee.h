// End-to-end encryption of a room: one 32-byte media key derived from the room id
// and password, ChaCha20 over audio payloads, comment texts and video frames, and
// a short keystream-keyed check so a wrong key is detected instead of played.
// The relay only ever sees the auth token, derived with a different label.
//
// Plain functions without state; safe on any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace stream_protocol::e2ee {

using MediaKey = std::array<std::uint8_t, 32>;
using Nonce = std::array<std::uint8_t, 12>;
using Digest = std::array<std::uint8_t, 32>;

inline constexpr char kCommentPrefix[] = "e2ee1:";
inline constexpr char kTokenPrefix[] = "e2ee:";

Digest sha256 (const void* bytes, std::size_t size);

// One 64-byte ChaCha20 block (RFC 7539 section 2.3). False only when the
// crypto library fails; `out` is then zeroed.
bool chacha20Block (const MediaKey& key, std::uint32_t counter, const Nonce& nonce, std::uint8_t* out64);

// RFC 4648 base64 with padding, no line breaks.
std::string base64Encode (const void* bytes, std::size_t size);

// sha256(media label + room + ":" + password).
MediaKey deriveMediaKey (const std::string& roomId, const std::string& password);

// "e2ee:" + 32 lower-case hex digits of sha256(auth label + room + ":" +
// password); empty for an empty password.
std::string deriveAuthToken (const std::string& roomId, const std::string& password);

// Enciphers the payload (bytes 24..) in place, stores the check in byte 23 and
// sets flag 0x10. False, unchanged, for a null packet or one without payload.
bool encryptAudioPacketInPlace (const MediaKey& key, std::uint8_t* packet, std::size_t size);

// True for a plain packet (flag 0x10 clear, left as is) and for one whose check
// matches after deciphering (flag cleared, byte 23 zero). False otherwise; the
// payload may then already be XORed and the packet is to be dropped.
bool decryptAudioPacketInPlace (const MediaKey& key, std::uint8_t* packet, std::size_t size);

// "e2ee1:" + base64(random nonce, check, ciphertext). Empty only when the
// system's random source fails (a fixed nonce would reuse keystream).
std::string encryptCommentText (const MediaKey& key, const std::string& text);

// Text without the prefix is plain and copied. With the prefix, needs a key (null
// means none) and a matching check; `out` is left unchanged on false.
bool decryptCommentText (const MediaKey* key, const std::string& text, std::string& out);

// out = 4-byte tag (u32 LE) + payload enciphered: 4 bytes longer than the input.
// False only when the crypto library fails.
bool encryptVideoPayload (const MediaKey& key, std::uint8_t trackId, bool keyframe, std::uint16_t sequence,
                          std::uint16_t width, std::uint32_t timestampMs, const std::uint8_t* plain,
                          std::size_t size, std::vector<std::uint8_t>& out);

// False (and `out` empty) for fewer than 5 bytes or a tag mismatch.
bool decryptVideoPayload (const MediaKey& key, std::uint8_t trackId, bool keyframe, std::uint16_t sequence,
                          std::uint16_t width, std::uint32_t timestampMs, const std::uint8_t* encrypted,
                          std::size_t size, std::vector<std::uint8_t>& out);

// Nonces and checks, exposed for tests and for readers porting the scheme.
Nonce audioNonce (const std::uint8_t* header24);
Nonce videoNonce (std::uint8_t trackId, bool keyframe, std::uint16_t sequence, std::uint16_t width,
                  std::uint32_t timestampMs);
std::uint8_t checkByte (const std::uint8_t* block0, const std::uint8_t* plain, std::size_t size);
std::uint32_t videoTag (const std::uint8_t* block0, const std::uint8_t* plain, std::size_t size);

} // namespace stream_protocol::e2ee
