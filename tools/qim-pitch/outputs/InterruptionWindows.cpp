// Interruption on Windows: Ctrl-C, Ctrl-Break and a closed console window reach a handler that
// Windows runs on a thread of its own. It removes every partial file (they are open for writing
// and shared for deletion, so they vanish as the process ends), ends a progress line, says so,
// and ends the process with the status Windows gives a program stopped by Ctrl-C.

#include "Interruption.h"

#include <windows.h>

#include <atomic>
#include <cstring>

namespace qimtool::interruption
{
namespace
{
constexpr int slots = maxPendingFiles;
constexpr int maxPath = 32768;

char paths[slots][maxPath];
std::atomic<bool> inUse[slots];
std::atomic<bool> progressLineOpen{false};
std::atomic<bool> gentle{false};
std::atomic<bool> requested{false};
CRITICAL_SECTION claiming; // between threads; the handler only reads

void say(const char* text)
{
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), text, (DWORD)std::strlen(text), &written, nullptr);
}

BOOL WINAPI onInterrupt(DWORD event)
{
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT)
        return FALSE;
    if (gentle.load() && !requested.exchange(true))
        return TRUE; // the batch stops by itself and says what it kept
    static wchar_t wide[maxPath];
    for (int i = 0; i < slots; ++i)
        if (inUse[i].load())
            if (MultiByteToWideChar(CP_UTF8, 0, paths[i], -1, wide, maxPath) > 0)
                DeleteFileW(wide);
    if (progressLineOpen.load())
        say("\n");
    say("qim-pitch: interrupted\n");
    ExitProcess(STATUS_CONTROL_C_EXIT);
}
} // namespace

void install()
{
    InitializeCriticalSection(&claiming);
    SetConsoleCtrlHandler(onInterrupt, TRUE);
}

int removeOnInterrupt(const char* path)
{
    if (std::strlen(path) >= (size_t)maxPath)
        return -1;
    EnterCriticalSection(&claiming);
    int claimed = -1;
    for (int i = 0; i < slots && claimed < 0; ++i)
        if (!inUse[i].load())
        {
            std::strcpy(paths[i], path);
            inUse[i].store(true);
            claimed = i;
        }
    LeaveCriticalSection(&claiming);
    return claimed;
}

void forget(int slot)
{
    if (slot >= 0 && slot < slots)
        inUse[slot].store(false);
}

void setProgressLineOpen(bool open)
{
    progressLineOpen.store(open);
}
void stopGentlyOnFirstSignal()
{
    gentle.store(true);
}

bool stopRequested()
{
    return requested.load();
}

void endAsInterrupted()
{
    say("qim-pitch: interrupted\n");
    ExitProcess(STATUS_CONTROL_C_EXIT);
}
} // namespace qimtool::interruption
