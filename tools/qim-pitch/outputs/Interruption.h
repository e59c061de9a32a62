#pragma once

// What happens when the user interrupts qim-pitch (Ctrl-C, kill, a closed terminal): every
// partial file is removed, a progress line on screen is ended, and one "interrupted" line is
// printed. Everything the signal handler touches is set up here, in async-signal-safe form.
//
// A batch asks for a gentler first signal: it only sets a flag that the workers see between
// chunks, so that they remove their partial files themselves and the batch can say what it
// kept; a second signal ends the process at once, as without the request.

namespace qimtool::interruption
{
// Installs the handlers for SIGINT, SIGTERM and SIGHUP, and ignores SIGPIPE so that writing
// into a pipe or FIFO whose reader has gone fails with an error (EPIPE) that is reported and
// cleaned up like any other.
void install();

// Registers a file that is removed if the process is interrupted; returns its slot, or -1 when
// all slots are taken (the caller then refuses to create the file). Register before creating.
// Safe to call from any thread.
int removeOnInterrupt(const char* path);
void forget(int slot);

// How many files may be registered at once.
constexpr int maxPendingFiles = 136;

// Whether a progress line is on screen, so that an interruption ends it with a newline first.
void setProgressLineOpen(bool open);

// From now on the first signal only sets stopRequested() (see above).
void stopGentlyOnFirstSignal();
bool stopRequested();

// Ends the process as the signal that set stopRequested() would have (after the batch has said
// what it kept): "interrupted" is printed and the process dies of that signal.
[[noreturn]] void endAsInterrupted();
} // namespace qimtool::interruption
