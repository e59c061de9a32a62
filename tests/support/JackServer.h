#pragma once

// A JACK server of the test's own on jackd's dummy back end (no sound card): a name of its own,
// so that it never meets a user's server, and no real-time scheduling (which needs privileges).
// While it runs, JACK_DEFAULT_SERVER names it, so the JACK clients this process starts, and
// JUCE's JACK device in this process, connect to it.

#include "BackgroundProcess.h"
#include "CommandRun.h"

#include <cstdlib>
#include <memory>

namespace qimtest
{
class JackServer
{
public:
    JackServer(const juce::File& log, int sampleRate, int framesPerCycle,
               const juce::StringArray& options = {})
        : name("qim-test-" + juce::String(getpid()) + "-" + juce::String(framesPerCycle)),
          logFile(log)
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

    // Stops the server and removes what it and its clients leave in /dev/shm under its name (a
    // client that ended with its process, as the app does, keeps its semaphore file there).
    ~JackServer()
    {
        server->stop();
        unsetenv("JACK_DEFAULT_SERVER");
        for (const auto& file :
             juce::File("/dev/shm")
                 .findChildFiles(juce::File::findFiles, false, "jack*_" + name + "_*"))
            file.deleteFile();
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
