// The mailbox between one posting and one taking thread, flat out: a value is
// many words, all written by one post, so a value taken while its slot is
// being filled shows words that disagree. Every value taken must be whole,
// newer than the one taken before it, and the last post must always be taken.
// Bounded in time, so the far slower ThreadSanitizer build runs it too.

#include "processor/LatestValueMailbox.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

namespace
{
// A cache line and more: wider than any single store the compiler could make.
struct Words
{
    std::array<std::uint64_t, 16> word;
};

TEST (LatestValueMailboxStress, EveryValueTakenIsWholeNewerThanTheLastAndTheLastPostArrives)
{
    constexpr std::uint64_t mostPosts = 5000000;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (2);

    keltro::LatestValueMailbox<Words> mailbox;
    std::atomic<bool> posting { true };
    std::atomic<std::uint64_t> lastPosted { 0 };

    std::thread poster ([&]
    {
        Words value {};
        for (std::uint64_t n = 1; n <= mostPosts; ++n)
        {
            value.word.fill (n);
            mailbox.post (value);
            lastPosted.store (n, std::memory_order_relaxed);
            if (n % 1024 == 0 && std::chrono::steady_clock::now() > deadline)
                break;
        }
        posting.store (false);
    });

    std::uint64_t previous = 0, taken = 0, torn = 0, stale = 0;
    Words value {};
    const auto look = [&]
    {
        ++taken;
        for (const auto word : value.word)
            if (word != value.word[0])
            {
                ++torn;
                return;
            }
        if (value.word[0] <= previous)
            ++stale;
        previous = value.word[0];
    };
    while (posting.load())
        if (mailbox.take (value))
            look();
    poster.join();
    if (mailbox.take (value))
        look();

    EXPECT_EQ (torn, 0u) << "of " << taken << " values taken";
    EXPECT_EQ (stale, 0u) << "values taken again or out of order, of " << taken;
    EXPECT_EQ (previous, lastPosted.load()) << "the last post was not taken";
    EXPECT_FALSE (mailbox.take (value)) << "a value was taken twice";
}
} // namespace
