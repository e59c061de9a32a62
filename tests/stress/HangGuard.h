#pragma once

// Ends a stress run that hangs, with a report, instead of waiting for ever.

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace qimstress
{
// Ends the process if the test outlives its run by two minutes: a deadlock between the
// message thread and an audio thread would otherwise leave it waiting for ever.
class HangGuard
{
public:
    explicit HangGuard(double seconds)
        : thread(
              [this, seconds]
              {
                  std::unique_lock<std::mutex> lock(mutex);
                  if (!finished.wait_for(lock, std::chrono::duration<double>(seconds),
                                         [this] { return done; }))
                  {
                      std::fprintf(stderr, "stress: hung; still running %.0f s after its end\n",
                                   seconds);
                      std::abort();
                  }
              })
    {
    }

    ~HangGuard()
    {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            done = true;
        }
        finished.notify_all();
        thread.join();
    }

private:
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    std::thread thread;
};
} // namespace qimstress
