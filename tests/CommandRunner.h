#pragma once

// Runs a program as the tests' subprocess: its arguments reach it exactly as
// given, with no shell between to split or expand them; its output and error
// are captured, and a time limit ends it, with anything it started, if it
// hangs. Input, if given, is written to it through a pipe as it runs. Standard
// C++ and POSIX only, so that every test program can use it.

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace sorvane::test
{
    struct CommandOptions
    {
        std::vector<std::pair<std::string, std::string>> environment;   // set on top of this process's own
        std::string workingDirectory;                                     // empty: this process's
        bool errorIntoOutput = false;                                     // stderr joins stdout in `out`, in order
        std::optional<std::chrono::milliseconds> timeLimit;
        std::optional<long long> fileSizeLimit;                           // bytes, as `ulimit -f` sets it

        // Written to its standard input piece by piece, inputPause apart, and
        // then closed; with none it reads /dev/null. The pause is for programs
        // that hand a command to another thread and must have it done before
        // they read the next.
        std::vector<std::string> input;
        std::chrono::milliseconds inputPause { 0 };
    };

    struct CommandResult
    {
        int exitCode = -1;        // -1 if it could not start, died of a signal or ran out of time
        bool timedOut = false;
        std::string out, err;
    };

    // The file that running `program` would start, by PATH as a shell finds it;
    // empty if there is none.
    inline std::string findProgram (const std::string& program)
    {
        if (program.find ('/') != std::string::npos)
            return program;

        const auto* path = std::getenv ("PATH");
        std::string folders = path != nullptr ? path : "/usr/bin:/bin";

        for (size_t start = 0; start <= folders.size();)
        {
            auto end = folders.find (':', start);

            if (end == std::string::npos)
                end = folders.size();

            const auto folder = folders.substr (start, end - start);
            const auto candidate = (folder.empty() ? std::string (".") : folder) + "/" + program;

            if (::access (candidate.c_str(), X_OK) == 0)
                return candidate;

            start = end + 1;
        }

        return {};
    }

    inline bool isInstalled (const std::string& program)   { return ! findProgram (program).empty(); }

    // For the few programs that take a whole command line as one argument
    // (script -c): each part quoted so that the shell they hand it to gives
    // the parts back unchanged.
    inline std::string shellQuoted (const std::string& text)
    {
        std::string quoted = "'";

        for (const auto c : text)
            quoted += c == '\'' ? std::string ("'\\''") : std::string (1, c);

        return quoted + "'";
    }

    inline std::string shellCommandLine (const std::vector<std::string>& command)
    {
        std::string line;

        for (const auto& part : command)
            line += (line.empty() ? "" : " ") + shellQuoted (part);

        return line;
    }

    inline CommandResult runCommand (const std::vector<std::string>& command, const CommandOptions& options = {})
    {
        CommandResult result;
        const auto program = command.empty() ? std::string() : findProgram (command.front());

        if (program.empty())
        {
            result.exitCode = 127;
            result.err = (command.empty() ? std::string ("(nothing)") : command.front()) + ": not found\n";
            return result;
        }

        // Everything the child needs is made before fork: between fork and
        // exec a threaded process may only make async-signal-safe calls.
        std::vector<std::string> environment;

        for (auto** inherited = environ; *inherited != nullptr; ++inherited)
        {
            const std::string entry (*inherited);
            bool replaced = false;

            for (const auto& variable : options.environment)
                replaced = replaced || entry.compare (0, variable.first.size() + 1, variable.first + "=") == 0;

            if (! replaced)
                environment.push_back (entry);
        }

        for (const auto& variable : options.environment)
            environment.push_back (variable.first + "=" + variable.second);

        std::vector<char*> argv, envp;

        for (const auto& part : command)
            argv.push_back (const_cast<char*> (part.c_str()));

        for (const auto& entry : environment)
            envp.push_back (const_cast<char*> (entry.c_str()));

        argv.push_back (nullptr);
        envp.push_back (nullptr);

        int outPipe[2] = { -1, -1 }, errPipe[2] = { -1, -1 }, inPipe[2] = { -1, -1 };
        const auto nullInput = ::open ("/dev/null", O_RDONLY | O_CLOEXEC);
        const auto givesInput = ! options.input.empty();

        // The writing end never blocks, so that the output is read on while the
        // program is slow to take its input.
        if (nullInput < 0 || ::pipe2 (outPipe, O_CLOEXEC) != 0 || (! options.errorIntoOutput && ::pipe2 (errPipe, O_CLOEXEC) != 0)
            || (givesInput && (::pipe2 (inPipe, O_CLOEXEC) != 0 || ::fcntl (inPipe[1], F_SETFL, O_NONBLOCK) != 0)))
        {
            result.err = std::string ("cannot make pipes: ") + std::strerror (errno) + "\n";

            for (auto fd : { nullInput, outPipe[0], outPipe[1], errPipe[0], errPipe[1], inPipe[0], inPipe[1] })
                if (fd >= 0)
                    ::close (fd);

            return result;
        }

        const auto errWrite = options.errorIntoOutput ? outPipe[1] : errPipe[1];
        const auto pid = ::fork();

        if (pid == 0)
        {
            // A process group of its own, so that a time limit ends whatever it started too.
            ::setpgid (0, 0);

            sigset_t none;
            sigemptyset (&none);
            ::sigprocmask (SIG_SETMASK, &none, nullptr);

            ::dup2 (givesInput ? inPipe[0] : nullInput, STDIN_FILENO);
            ::dup2 (outPipe[1], STDOUT_FILENO);
            ::dup2 (errWrite, STDERR_FILENO);

            if (options.fileSizeLimit)
            {
                const rlimit limit { (rlim_t) *options.fileSizeLimit, (rlim_t) *options.fileSizeLimit };
                ::setrlimit (RLIMIT_FSIZE, &limit);
            }

            if (! options.workingDirectory.empty() && ::chdir (options.workingDirectory.c_str()) != 0)
                ::_exit (126);

            ::execve (program.c_str(), argv.data(), envp.data());
            ::_exit (127);
        }

        for (auto fd : { nullInput, outPipe[1], errPipe[1], inPipe[0] })
            if (fd >= 0)
                ::close (fd);

        if (pid < 0)
        {
            result.err = std::string ("cannot start ") + program + ": " + std::strerror (errno) + "\n";

            for (auto fd : { outPipe[0], errPipe[0], inPipe[1] })
                if (fd >= 0)
                    ::close (fd);

            return result;
        }

        ::setpgid (pid, pid);   // also here, so that it holds before the child gets to it

        const auto deadline = std::chrono::steady_clock::now() + options.timeLimit.value_or (std::chrono::milliseconds (0));
        pollfd streams[3] = { { outPipe[0], POLLIN, 0 }, { errPipe[0], POLLIN, 0 }, { -1, POLLOUT, 0 } };
        std::string* captured[2] = { &result.out, &result.err };
        int pipesOpen = errPipe[0] >= 0 ? 2 : 1;

        auto& writing = streams[2];
        int inputFd = inPipe[1];
        size_t piece = 0, written = 0;
        auto nextPieceAt = std::chrono::steady_clock::now();

        const auto closeInput = [&]
        {
            if (inputFd >= 0)
                ::close (inputFd);

            inputFd = writing.fd = -1;
        };

        while (pipesOpen > 0)
        {
            int timeout = -1;
            const auto now = std::chrono::steady_clock::now();

            // Polled for room only once the pause before the next piece is over.
            writing.fd = inputFd >= 0 && now >= nextPieceAt ? inputFd : -1;

            if (result.timedOut)
            {
                timeout = 1000;   // for whatever slipped out of its group and still holds a pipe
            }
            else if (options.timeLimit)
            {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - std::chrono::steady_clock::now());

                if (left.count() <= 0)
                {
                    ::kill (-pid, SIGKILL);
                    result.timedOut = true;
                    continue;
                }

                timeout = (int) left.count();
            }

            if (inputFd >= 0 && writing.fd < 0)
            {
                const auto wait = (int) std::chrono::ceil<std::chrono::milliseconds> (nextPieceAt - now).count();
                timeout = timeout < 0 ? wait : std::min (timeout, wait);
            }

            const auto ready = ::poll (streams, 3, timeout);

            if ((ready < 0 && errno != EINTR) || (ready == 0 && result.timedOut))
                break;

            if (writing.fd >= 0 && writing.revents != 0)
            {
                // A program that quits before taking all its input must not
                // end this one with SIGPIPE: the signal is held back here and
                // taken off again, leaving EPIPE.
                sigset_t pipeSignal, previous;
                sigemptyset (&pipeSignal);
                sigaddset (&pipeSignal, SIGPIPE);
                ::pthread_sigmask (SIG_BLOCK, &pipeSignal, &previous);

                const auto& text = options.input[piece];
                const auto sent = ::write (inputFd, text.data() + written, text.size() - written);
                const auto failed = sent < 0 && errno != EAGAIN && errno != EINTR;

                if (failed && errno == EPIPE)
                {
                    const timespec noWait {};
                    ::sigtimedwait (&pipeSignal, nullptr, &noWait);
                }

                ::pthread_sigmask (SIG_SETMASK, &previous, nullptr);

                if (sent > 0)
                    written += (size_t) sent;

                if (failed)
                {
                    closeInput();
                }
                else if (written == text.size())
                {
                    written = 0;
                    nextPieceAt = std::chrono::steady_clock::now() + options.inputPause;

                    if (++piece == options.input.size())
                        closeInput();
                }
            }

            for (int i = 0; i < 2; ++i)
            {
                if (streams[i].fd < 0 || streams[i].revents == 0)
                    continue;

                char chunk[4096];
                const auto got = ::read (streams[i].fd, chunk, sizeof (chunk));

                if (got > 0)
                {
                    captured[i]->append (chunk, (size_t) got);
                }
                else if (got == 0 || errno != EINTR)
                {
                    ::close (streams[i].fd);
                    streams[i].fd = -1;
                    --pipesOpen;
                }
            }
        }

        closeInput();

        for (int i = 0; i < 2; ++i)
            if (streams[i].fd >= 0)
                ::close (streams[i].fd);

        int status = 0;

        while (::waitpid (pid, &status, 0) < 0 && errno == EINTR) {}

        result.exitCode = ! result.timedOut && WIFEXITED (status) ? WEXITSTATUS (status) : -1;
        return result;
    }
}
