#include "Interruption.h"

#include <atomic>
#include <csignal>
#include <cstring>
#include <initializer_list>
#include <unistd.h>

namespace qimtool::interruption
{
namespace
{
// A render writes at most an audio file and a picture at once; the demo one file at a time.
constexpr int slots = 8;
constexpr int maxPath = 4096;

char paths[slots][maxPath];
// A slot's path is complete before its flag is set and is not changed while the flag is set.
volatile std::sig_atomic_t inUse[slots];
volatile std::sig_atomic_t progressLineOpen = 0;

void say(const char* text)
{
    const auto length = std::strlen(text);
    for (size_t done = 0; done < length;)
    {
        const auto n = write(STDERR_FILENO, text + done, length - done);
        if (n <= 0)
            return;
        done += (size_t)n;
    }
}

void onInterrupt(int signalNumber)
{
    for (int i = 0; i < slots; ++i)
        if (inUse[i] != 0)
            unlink(paths[i]);
    if (progressLineOpen != 0)
        say("\n");
    say("qim-pitch: interrupted\n");

    // Die of the same signal, so that the shell sees what happened.
    std::signal(signalNumber, SIG_DFL);
    std::raise(signalNumber);
}
} // namespace

void install()
{
    struct sigaction action = {};
    action.sa_handler = onInterrupt;
    sigfillset(&action.sa_mask); // one handler at a time
    for (int s : {SIGINT, SIGTERM, SIGHUP})
        sigaction(s, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
}

int removeOnInterrupt(const char* path)
{
    if (std::strlen(path) >= (size_t)maxPath)
        return -1;
    for (int i = 0; i < slots; ++i)
        if (inUse[i] == 0)
        {
            std::strcpy(paths[i], path);
            std::atomic_signal_fence(std::memory_order_seq_cst);
            inUse[i] = 1;
            return i;
        }
    return -1;
}

void forget(int slot)
{
    if (slot >= 0 && slot < slots)
        inUse[slot] = 0;
}

void setProgressLineOpen(bool open)
{
    progressLineOpen = open ? 1 : 0;
}
} // namespace qimtool::interruption
