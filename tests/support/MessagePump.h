#pragma once

// Running JUCE's message queue from a program that is not a JUCE application (a test, benchmark
// or fuzzer), so that timers and asynchronous updates happen.

#include <juce_events/juce_events.h>

namespace juce
{
// JUCE's own message-queue step on Linux; it is not in JUCE's public headers.
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce

namespace qimtest
{
// Dispatches messages for `milliseconds`.
inline void pumpMessages(int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32)milliseconds;
    while (juce::Time::getMillisecondCounter() < end)
        if (!juce::dispatchNextMessageOnSystemQueue(true))
            juce::Thread::sleep(1);
}

// Dispatches whatever is queued now.
inline void dispatchPendingMessages()
{
    while (juce::dispatchNextMessageOnSystemQueue(true))
    {
    }
}
} // namespace qimtest
