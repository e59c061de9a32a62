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
constexpr int slots = 8;
constexpr int maxPath = 32768;

char paths[slots][maxPath];
std::atomic<bool> inUse[slots];
std::atomic<bool> progressLineOpen{false};

void say(const char* text)
{
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), text, (DWORD)std::strlen(text), &written, nullptr);
}

BOOL WINAPI onInterrupt(DWORD event)
{
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT)
        return FALSE;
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
    SetConsoleCtrlHandler(onInterrupt, TRUE);
}

int removeOnInterrupt(const char* path)
{
    if (std::strlen(path) >= (size_t)maxPath)
        return -1;
    for (int i = 0; i < slots; ++i)
        if (!inUse[i].load())
        {
            std::strcpy(paths[i], path);
            inUse[i].store(true);
            return i;
        }
    return -1;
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
} // namespace qimtool::interruption
