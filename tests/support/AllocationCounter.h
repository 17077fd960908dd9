#pragma once

#include <cstddef>

// Counts heap allocations made by the calling thread while a scope is armed.
// The test binaries replace the global operator new, so every allocation
// through new / new[] (and so std::vector, juce::HeapBlock, ...) is seen.
class AllocationCounter
{
public:
    AllocationCounter();
    ~AllocationCounter();

    AllocationCounter (const AllocationCounter&) = delete;
    AllocationCounter& operator= (const AllocationCounter&) = delete;

    /** Allocations made on this thread since construction. */
    std::size_t count() const;

private:
    std::size_t startCount;
};
