#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <type_traits>

namespace keltro
{
/** Hands the newest of a series of values from a posting thread to a taking
    thread: a post replaces a value not yet taken, and each posted value is
    taken at most once. Neither side waits, locks or allocates, so the taker
    may be the audio thread.

    Three slots (a triple buffer): the poster fills its own slot and swaps it
    with the shared middle one, marked new; the taker swaps its own slot with
    the middle one only when that is marked new. Each side only ever touches
    the slot it holds, and the exchanges order the slot's contents between
    them. One thread at a time may post, and one thread at a time may take. */
template <typename Value>
class LatestValueMailbox
{
    static_assert (std::is_trivially_copyable_v<Value>, "a value is copied whole into and out of its slot");

public:
    void post (const Value& value) noexcept
    {
        slots[posterSlot] = value;
        posterSlot = middle.exchange (posterSlot | newValue) & slotIndex;
    }

    /** Whether a posted value waits to be taken. */
    bool hasNewValue() const noexcept { return (middle.load() & newValue) != 0; }

    /** Copies the newest posted value into destination and returns true, or
        returns false and leaves destination alone when none waits. */
    bool take (Value& destination) noexcept
    {
        if (! hasNewValue())
            return false;

        takerSlot = middle.exchange (takerSlot) & slotIndex;
        destination = slots[takerSlot];
        return true;
    }

private:
    // The middle word: the index of the slot between the two sides, and a
    // flag saying whether it holds a value the taker has not had yet.
    static constexpr std::size_t slotIndex = 3, newValue = 4;

    std::array<Value, 3> slots {};
    std::atomic<std::size_t> middle { 1 };
    std::size_t posterSlot = 0; // the poster's side
    std::size_t takerSlot = 2;  // the taker's side
};
} // namespace keltro
