// The two key-derivation labels of end-to-end encrypted rooms. Publisher,
// listener application, relay and web page must all use exactly these values;
// the web page's build reads them out of this file. No JUCE here: the relay includes it.
#pragma once

namespace tovel_e2ee {

// Goes in front of the media-key input (20 ASCII characters).
inline constexpr char kMediaLabel[] = "tovel-listen-media-1";
// Goes in front of the auth-token input (19 ASCII characters).
inline constexpr char kAuthLabel[] = "tovel-listen-auth-1";

static_assert (sizeof (kMediaLabel) - 1 == 20);
static_assert (sizeof (kAuthLabel) - 1 == 19);

} // namespace tovel_e2ee
