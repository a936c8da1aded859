#pragma once

// A fixed competing load for the benchmarks that measure how the program copes when other
// programs use part of the machine: N busy threads in another process, started and stopped
// by the benchmark itself.
//
// The load process is a fresh image of the benchmark program itself (so it shares no
// copy-on-write pages with the measured process, whose first writes would otherwise each
// cost a page fault). Its main must call `serveCompetingLoad` first.

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace TolvBench {

inline constexpr const char* kCompetingLoadFlag = "--competing-load";

// Keeps one core busy with arithmetic on registers (no memory traffic) until killed.
[[noreturn]] inline void spin() {
    volatile unsigned long counter = 0;
    for (;;) counter = counter + 1;
}

// When this process was started as a competing load ("--competing-load <threads> <fd>"):
// starts the busy threads, tells the parent through the descriptor and spins until killed.
// Returns otherwise.
inline void serveCompetingLoad(int argc, char** argv) {
    if (argc != 4 || std::strcmp(argv[1], kCompetingLoadFlag) != 0) return;
    const int threads = std::max(1, std::atoi(argv[2]));
    const int ready = std::atoi(argv[3]);
    for (int i = 1; i < threads; ++i) std::thread(spin).detach();
    const char byte = 1;
    if (::write(ready, &byte, 1) != 1) std::_Exit(1);
    ::close(ready);
    spin();
}

// N busy threads in another process for the lifetime of the object; none for N = 0. The
// constructor returns once they all run.
class CompetingLoad {
public:
    explicit CompetingLoad(int threads) : threads_(threads) {
        if (threads <= 0) return;
        int pipe[2];
        if (::pipe2(pipe, O_CLOEXEC) != 0) return;
        // The child's end keeps a fixed number across exec (dup2 clears close-on-exec).
        const int childEnd = 3 + 64;
        std::string count = std::to_string(threads), fd = std::to_string(childEnd);
        char* const args[] = {const_cast<char*>("bench"), const_cast<char*>(kCompetingLoadFlag),
                              count.data(), fd.data(), nullptr};
        const pid_t parent = ::getpid();
        pid_ = ::fork();
        if (pid_ == 0) {
            // Only async-signal-safe calls between fork and exec.
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent) ::_exit(1);
            if (pipe[1] == childEnd ? ::fcntl(childEnd, F_SETFD, 0) < 0
                                    : ::dup2(pipe[1], childEnd) < 0)
                ::_exit(1);
            ::execv("/proc/self/exe", args);
            ::_exit(127);
        }
        ::close(pipe[1]);
        char byte = 0;
        const bool started = pid_ > 0 && ::read(pipe[0], &byte, 1) == 1;
        ::close(pipe[0]);
        if (!started) stop();
    }
    ~CompetingLoad() { stop(); }
    CompetingLoad(const CompetingLoad&) = delete;
    CompetingLoad& operator=(const CompetingLoad&) = delete;

    // False when a load was asked for but its process could not be started.
    bool ok() const { return threads_ <= 0 || pid_ > 0; }

private:
    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
    }

    int threads_ = 0;
    pid_t pid_ = -1;
};

// The system's load average over the last minute (-1 when unknown): the competing load
// reported beside the figures, since other programs may have added to it.
inline double loadAverage() {
    double load[1];
    return ::getloadavg(load, 1) == 1 ? load[0] : -1.0;
}

}  // namespace TolvBench
