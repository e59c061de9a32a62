/* Preloaded into a host under test (LD_PRELOAD): when the host crashes, writes the crashing
 * thread's backtrace to standard error between "QIM-CRASH:" lines, so that a test can tell
 * whose code crashed; then lets the signal end the process as it would have without it. */

#include <execinfo.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

static void say(const char* text)
{
    ssize_t ignored = write(STDERR_FILENO, text, strlen(text));
    (void)ignored;
}

static void report(int signalNumber)
{
    char line[64] = "QIM-CRASH: signal ";
    char digits[12];
    int n = 0;
    for (int value = signalNumber; value > 0 || n == 0; value /= 10)
        digits[n++] = (char)('0' + value % 10);
    size_t at = strlen(line);
    while (n > 0)
        line[at++] = digits[--n];
    line[at++] = '\n';
    line[at] = 0;
    say(line);
    void* frames[64];
    backtrace_symbols_fd(frames, backtrace(frames, 64), STDERR_FILENO);
    say("QIM-CRASH: end\n");
    signal(signalNumber, SIG_DFL);
    raise(signalNumber);
}

__attribute__((constructor)) static void installCrashReport(void)
{
    /* The unwinder is loaded now, not inside the handler of a crash. */
    void* warm[2];
    backtrace(warm, 2);
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = report;
    action.sa_flags = SA_RESETHAND;
    const int signals[] = {SIGSEGV, SIGABRT, SIGBUS, SIGILL, SIGFPE};
    for (size_t i = 0; i < sizeof signals / sizeof signals[0]; ++i)
        sigaction(signals[i], &action, 0);
}
