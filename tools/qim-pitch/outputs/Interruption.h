#pragma once

// What happens when the user interrupts qim-pitch (Ctrl-C, kill, a closed terminal): every
// partial file is removed, a progress line on screen is ended, and one "interrupted" line is
// printed. Everything the signal handler touches is set up here, in async-signal-safe form.

namespace qimtool::interruption
{
// Installs the handlers for SIGINT, SIGTERM and SIGHUP, and ignores SIGPIPE so that writing
// into a pipe or FIFO whose reader has gone fails with an error (EPIPE) that is reported and
// cleaned up like any other.
void install();

// Registers a file that is removed if the process is interrupted; returns its slot, or -1 when
// all slots are taken (the caller then refuses to create the file). Register before creating.
int removeOnInterrupt(const char* path);
void forget(int slot);

// Whether a progress line is on screen, so that an interruption ends it with a newline first.
void setProgressLineOpen(bool open);
} // namespace qimtool::interruption
