// The process-wide table that tells a listening instance that the room it plays is being
// broadcast by another instance of this process, so that it does not play its own stream.
#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>

namespace listen_loop_guard {

inline constexpr int numSlots = 64;

// FNV-1a over the trimmed, upper-cased room id; never 0.
uint64_t roomHash (const juce::String& roomId);

// A free slot, or -1 when all are taken. Its hash starts at 0.
int claimSlot() noexcept;
void releaseSlot (int slot) noexcept;
void setSlotHash (int slot, uint64_t hash) noexcept;

// Audio thread: whether a taken slot other than exceptSlot broadcasts this hash.
bool isBroadcastElsewhere (uint64_t hash, int exceptSlot) noexcept;

} // namespace listen_loop_guard
