#pragma once

// Parking an audio thread between blocks while the message thread changes its instance.

#include <atomic>
#include <functional>
#include <thread>

namespace qimstress
{
// Lets the message thread park an audio thread between blocks: hosts prepare an instance again
// only while its audio is stopped, and JUCE's hosting takes the message manager's lock to do it.
class PauseGate
{
public:
    // Called by the audio thread between blocks; true if it waited.
    bool parkIfAsked(const std::atomic<bool>& running)
    {
        if (!requested)
            return false;
        parked = true;
        while (requested && running)
            std::this_thread::yield();
        parked = false;
        return true;
    }

    // Runs `action` on the calling thread while the audio thread is parked, or has ended.
    void whileParked(const std::atomic<bool>& running, const std::function<void()>& action)
    {
        requested = true;
        while (!parked && !ended && running)
            std::this_thread::yield();
        action();
        requested = false;
        while (parked && running)
            std::this_thread::yield();
    }

    // Called by the audio thread as it leaves.
    void end() { ended = true; }

private:
    std::atomic<bool> requested{false}, parked{false}, ended{false};
};
} // namespace qimstress
