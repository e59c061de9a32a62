#include "Interruption.h"

#include <atomic>
#include <csignal>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <unistd.h>

namespace qimtool::interruption
{
namespace
{
// A render writes an audio file and a picture per job, with up to 64 jobs, and a report.
constexpr int slots = maxPendingFiles;
constexpr int maxPath = 4096;

char paths[slots][maxPath];
// A slot's path is complete before its flag is set and is not changed while the flag is set.
volatile std::sig_atomic_t inUse[slots];
volatile std::sig_atomic_t progressLineOpen = 0;
volatile std::sig_atomic_t gentle = 0;
volatile std::sig_atomic_t requestedBy = 0; // the signal that asked a batch to stop
std::mutex claiming;                        // between threads; the handler only reads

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

[[noreturn]] void die(int signalNumber)
{
    // Die of the same signal, so that the shell sees what happened.
    std::signal(signalNumber, SIG_DFL);
    sigset_t unblock;
    sigemptyset(&unblock);
    sigaddset(&unblock, signalNumber);
    sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
    std::raise(signalNumber);
    _exit(128 + signalNumber);
}

void onInterrupt(int signalNumber)
{
    if (gentle != 0 && requestedBy == 0)
    {
        requestedBy = signalNumber;
        return;
    }
    for (int i = 0; i < slots; ++i)
        if (inUse[i] != 0)
            unlink(paths[i]);
    if (progressLineOpen != 0)
        say("\n");
    say("qim-pitch: interrupted\n");
    die(signalNumber);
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
    const std::lock_guard<std::mutex> lock(claiming);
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

void stopGentlyOnFirstSignal()
{
    gentle = 1;
}

bool stopRequested()
{
    return requestedBy != 0;
}

void endAsInterrupted()
{
    say("qim-pitch: interrupted\n");
    die(requestedBy != 0 ? (int)requestedBy : SIGINT);
}
} // namespace qimtool::interruption
