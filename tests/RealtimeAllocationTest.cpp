// processBlock must not allocate: the global allocator is replaced here to count every
// allocation made on the thread that runs the blocks while counting is switched on.

#include "Presets.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

namespace
{
// Thread-local, so only allocations made on the thread that opened a CountAllocations scope are
// counted; every other thread keeps its own flag false.
thread_local bool counting = false;
thread_local long allocations = 0;

// Both replaced operator new forms come here. The count is bumped before malloc, so a failed
// allocation still counts. A zero size becomes 1 so that malloc returns a usable pointer, and a
// null result is turned into std::bad_alloc, as operator new must report failure.
void* countedAllocation(std::size_t size)
{
    if (counting)
        ++allocations;
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

// Zeroes the count and switches counting on for this thread; the destructor switches it off, so a
// value read inside the scope covers only what ran inside it.
struct CountAllocations
{
    CountAllocations()
    {
        allocations = 0;
        counting = true;
    }
    ~CountAllocations() { counting = false; }
};
} // namespace

void* operator new(std::size_t size)
{
    return countedAllocation(size);
}
void* operator new[](std::size_t size)
{
    return countedAllocation(size);
}
// Every delete form pairs with the malloc-based operator new above, so each frees with std::free;
// the sized forms ignore the size.
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete[](void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}

using namespace qimtest;

// Checks that the replacement is in effect: new std::vector<int>(100) needs at least two
// allocations, the vector object and its storage for 100 ints.
TEST(Realtime, TheCounterSeesAllocations)
{
    long seen = 0;
    {
        CountAllocations scope;
        auto* p = new std::vector<int>(100);
        seen = allocations;
        delete p;
    }
    EXPECT_GE(seen, 2);
}

TEST(Realtime, ProcessBlockAllocatesNothing)
{
    for (const auto& layout : {juce::AudioChannelSet::mono(), juce::AudioChannelSet::stereo()})
        for (int program = 0; program < (int)Presets::getFactoryPresets().size(); ++program)
            for (bool bypass : {false, true})
            {
                // A fresh processor for each combination, so no state from an earlier layout,
                // program or bypass setting carries into the counted blocks.
                PitchProcessor processor;
                setLayout(processor, layout);
                processor.prepareToPlay(48000.0, 4096);
                processor.setCurrentProgram(program);
                setPlain(processor, "bypass", bypass ? 1.0f : 0.0f);

                auto signal = noise(layout.size(), 4096 * 3);
                juce::MidiBuffer midi;
                long counted = 0;
                {
                    CountAllocations scope;
                    // Sizes run from empty to the prepared maximum of 4096, with 1 and an odd 511
                    // between; each block wraps the start of `signal`, which is long enough for
                    // all of them.
                    for (int blockSize : {4096, 0, 1, 511, 4096})
                    {
                        juce::AudioBuffer<float> block(signal.getArrayOfWritePointers(),
                                                       signal.getNumChannels(), 0, blockSize);
                        processor.processBlock(block, midi);
                    }
                    counted = allocations;
                }
                EXPECT_EQ(counted, 0)
                    << layout.getDescription() << ", program " << program << ", bypass " << bypass;
            }
}
