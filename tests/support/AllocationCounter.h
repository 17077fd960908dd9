#pragma once

#include <gtest/gtest.h>

#include <cstddef>

// The sanitizers' runtimes define the global operator new themselves (to
// track every block), so their builds keep it and count nothing.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
 #define KELTRO_COUNTS_ALLOCATIONS 0
#elif defined(__has_feature)
 #if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  #define KELTRO_COUNTS_ALLOCATIONS 0
 #endif
#endif
#ifndef KELTRO_COUNTS_ALLOCATIONS
 #define KELTRO_COUNTS_ALLOCATIONS 1
#endif

// Counts heap allocations made by the calling thread while a scope is armed.
// Where allocations are counted, the test binaries replace the global
// operator new, so every allocation through new / new[] (and so std::vector,
// juce::HeapBlock, ...) is seen; elsewhere count() stays 0.
class AllocationCounter
{
public:
    /** False in sanitizer builds, whose runtimes own operator new. */
    static constexpr bool countsAllocations = KELTRO_COUNTS_ALLOCATIONS != 0;

    AllocationCounter();
    ~AllocationCounter();

    AllocationCounter (const AllocationCounter&) = delete;
    AllocationCounter& operator= (const AllocationCounter&) = delete;

    /** Allocations made on this thread since construction. */
    std::size_t count() const;

private:
    std::size_t startCount;
};

/** Ends a test whose point is an allocation count as skipped where nothing is
    counted. Call it in the test body itself: GTEST_SKIP returns only from the
    function it is in. Tests that check more than the count keep running there
    and leave out only their allocation check. */
#define KELTRO_SKIP_UNLESS_ALLOCATIONS_COUNTED()                                                           \
    do                                                                                                     \
    {                                                                                                      \
        if (! AllocationCounter::countsAllocations)                                                        \
            GTEST_SKIP() << "allocations are not counted under a sanitizer: its runtime owns operator new"; \
    } while (false)
