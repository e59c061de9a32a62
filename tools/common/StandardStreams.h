#pragma once

// Standard input, output and error may be closed when qim-pitch starts (cron, daemons, `>&-`).
// The system then hands the lowest free descriptor to the next thing opened, so a socket of
// JUCE's message loop or an input file would become "standard output" and take the audio meant
// for it. At start each closed one is held on /dev/null, so that nothing opened later can take
// its number, and remembered as closed, so that reading or writing "-" fails with the system's
// reason instead of reading nothing or writing nowhere.

#ifndef _WIN32
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace qimtool
{
namespace standardstreams
{
inline bool closedAtStart[3] = {false, false, false};

// Call first, before anything is opened.
inline void holdClosedOnes()
{
#ifndef _WIN32
    for (int fd = 0; fd < 3; ++fd)
    {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        closedAtStart[fd] = true;
        // The lowest free descriptor is this one, since those below it are open by now.
        const int held = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (held != fd)
            _exit(1); // no /dev/null: nothing can be opened safely, and no error can be shown
    }
#endif
}

// Whether descriptor `fd` (0, 1 or 2) was closed when the process started.
inline bool wasClosed(int fd)
{
    return fd >= 0 && fd < 3 && closedAtStart[fd];
}
} // namespace standardstreams
} // namespace qimtool
