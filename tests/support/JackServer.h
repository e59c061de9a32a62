#pragma once

// A JACK server of the test's own on jackd's dummy back end (no sound card), without real-time
// scheduling (which needs privileges), under a name of its own so that it never meets a user's
// server. While it runs, JACK_DEFAULT_SERVER names it, so the JACK clients this process starts,
// and JUCE's JACK device in this process, connect to it.
//
// jackd keeps a table of its running servers in /dev/shm that holds eight; a server that does
// not end cleanly keeps its entry, which only a server of the same name takes over. So the names
// are fixed (one per use and cycle length, not per process), and the server is stopped while its
// clients are still alive: a client that has died without closing keeps a synchronous server
// waiting for it, and it is then killed.

#include "BackgroundProcess.h"
#include "CommandRun.h"

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace qimtest
{
class JackServer
{
public:
    JackServer(const juce::String& serverName, const juce::File& log, int sampleRate,
               int framesPerCycle, const juce::StringArray& options = {})
        : name(serverName), logFile(log)
    {
        juce::StringArray command{"jackd", "--no-realtime", "--name", name};
        command.addArray(options);
        command.addArray(
            {"-d", "dummy", "-r", juce::String(sampleRate), "-p", juce::String(framesPerCycle)});
        server = std::make_unique<BackgroundProcess>(command, log);
        setenv("JACK_DEFAULT_SERVER", name.toRawUTF8(), 1);
        ready = runCommand({"jack_wait", "--wait", "--timeout", "10", "--server", name}, 20000)
                    .exitCode == 0;
    }

    ~JackServer() { stop(); }

    // Stops the server (its clients are told it is shutting down) and removes what it and its
    // clients leave in /dev/shm under its name: a client that ended with its process, as the
    // app does, leaves its semaphore file there. The server's exit status.
    int stop()
    {
        const int status = server->stop();
        unsetenv("JACK_DEFAULT_SERVER");
        std::error_code error;
        const auto mark = "_" + name.toStdString() + "_";
        for (const auto& entry : std::filesystem::directory_iterator("/dev/shm", error))
        {
            const auto file = entry.path().filename().string();
            if (file.rfind("jack", 0) == 0 && file.find(mark) != std::string::npos)
                std::filesystem::remove(entry.path(), error);
        }
        return status;
    }

    bool isReady() const { return ready; }

    // What the server has written: its start-up lines, the dummy back end's xruns, clients it
    // found too slow.
    juce::String log() const { return logFile.loadFileAsString(); }

    bool waitForPort(const juce::String& port, int milliseconds) const
    {
        for (int waited = 0; waited <= milliseconds; waited += 100)
        {
            const auto listed = runCommand({"jack_lsp"}, 10000).output;
            if (juce::StringArray::fromLines(listed).contains(port))
                return true;
            juce::Thread::sleep(100);
        }
        return false;
    }

private:
    juce::String name;
    juce::File logFile;
    std::unique_ptr<BackgroundProcess> server;
    bool ready = false;
};
} // namespace qimtest
