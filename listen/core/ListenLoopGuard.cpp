#include "ListenLoopGuard.h"

namespace listen_loop_guard {
namespace {

struct Slot
{
    std::atomic<uint8_t> active { 0 };
    std::atomic<uint64_t> hash { 0 }; // written only by the slot's owner
};

Slot slots[numSlots];

} // namespace

uint64_t roomHash (const juce::String& roomId)
{
    const auto text = roomId.trim().toUpperCase();
    uint64_t h = 0xcbf29ce484222325ULL;
    for (const char* p = text.toRawUTF8(); *p != 0; ++p)
    {
        h ^= (uint8_t) *p;
        h *= 0x100000001b3ULL;
    }
    return h == 0 ? 1 : h;
}

int claimSlot() noexcept
{
    for (int i = 0; i < numSlots; ++i)
    {
        uint8_t expected = 0;
        if (slots[i].active.compare_exchange_strong (expected, 1, std::memory_order_acq_rel))
        {
            slots[i].hash.store (0, std::memory_order_release);
            return i;
        }
    }
    return -1;
}

void releaseSlot (int slot) noexcept
{
    if (slot < 0 || slot >= numSlots)
        return;
    slots[slot].hash.store (0, std::memory_order_release);
    slots[slot].active.store (0, std::memory_order_release);
}

void setSlotHash (int slot, uint64_t hash) noexcept
{
    if (slot >= 0 && slot < numSlots)
        slots[slot].hash.store (hash, std::memory_order_release);
}

bool isBroadcastElsewhere (uint64_t hash, int exceptSlot) noexcept
{
    if (hash == 0)
        return false;
    for (int i = 0; i < numSlots; ++i)
        if (i != exceptSlot && slots[i].active.load (std::memory_order_acquire) == 1
            && slots[i].hash.load (std::memory_order_acquire) == hash)
            return true;
    return false;
}

} // namespace listen_loop_guard
