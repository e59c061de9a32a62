#pragma once

// A program a test starts and leaves running while it does other things (a server, an app), its
// output in a log file. It is asked to end with SIGTERM, as a user's session would end it, and
// killed if it has not ended a few seconds later.

#include <juce_core/juce_core.h>

#include <csignal>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace qimtest
{
class BackgroundProcess
{
public:
    // `environment` holds NAME=VALUE entries added to the test's own.
    BackgroundProcess(const juce::StringArray& command, const juce::File& log,
                      const juce::StringArray& environment = {})
    {
        std::vector<std::string> arguments;
        for (const auto& argument : command)
            arguments.push_back(argument.toStdString());
        std::vector<char*> argv;
        for (auto& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        std::vector<std::string> settings;
        for (const auto& entry : environment)
            settings.push_back(entry.toStdString());
        const auto logPath = log.getFullPathName().toStdString();

        pid = fork();
        if (pid == 0)
        {
            for (auto& entry : settings)
                putenv(entry.data());
            const int out = open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            dup2(out, STDOUT_FILENO);
            dup2(out, STDERR_FILENO);
            execvp(argv[0], argv.data());
            _exit(127);
        }
    }

    ~BackgroundProcess() { stop(); }

    bool isRunning()
    {
        if (pid <= 0 || exited)
            return false;
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid)
        {
            exited = true;
            exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        return !exited;
    }

    // Waits up to `milliseconds` for the program to end by itself; its exit status, or -1.
    int waitForExit(int milliseconds)
    {
        for (int waited = 0; waited <= milliseconds && isRunning(); waited += 20)
            usleep(20000);
        return isRunning() ? -1 : exitCode;
    }

    // SIGTERM, then SIGKILL after five seconds; the exit status.
    int stop()
    {
        if (isRunning())
        {
            kill(pid, SIGTERM);
            if (waitForExit(5000) < 0)
            {
                kill(pid, SIGKILL);
                waitForExit(5000);
            }
        }
        return exitCode;
    }

private:
    pid_t pid = -1;
    bool exited = false;
    int exitCode = -1;
};
} // namespace qimtest
