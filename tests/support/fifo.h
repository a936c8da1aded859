#pragma once

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace TolvTest {

// Makes a FIFO at path; false when that fails.
inline bool makeFifo(const std::string& path) {
    return ::mkfifo(path.c_str(), 0600) == 0;
}

// Makes a UNIX socket file at path (the socket itself is closed again; the file stays).
// The path must be shorter than sizeof(sockaddr_un::sun_path).
inline bool makeSocketFile(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0) return false;
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return bound;
}

// Runs `work` on its own thread and waits up to `limit` for it. Code that wrongly blocks
// opening the FIFO at `fifo` would hang the test forever; instead, after the limit both
// ends of the FIFO are opened without blocking, which releases such a reader or writer,
// and false is returned. True when `work` finished in time.
inline bool finishesPromptly(const std::function<void()>& work, const std::string& fifo,
                             std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    struct State {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
    };
    auto state = std::make_shared<State>();
    std::thread worker([state, work] {
        work();
        std::lock_guard<std::mutex> lock(state->mutex);
        state->finished = true;
        state->done.notify_all();
    });
    bool inTime;
    {
        std::unique_lock<std::mutex> lock(state->mutex);
        inTime = state->done.wait_for(lock, limit, [&] { return state->finished; });
    }
    // Release a blocked reader (it sees an empty file once the writer closes) or writer
    // (our read end stays open until it is done), retrying in case it had not reached
    // its open() yet.
    int readEnd = -1;
    for (int attempt = 0; !inTime && attempt < 50; ++attempt) {
        if (readEnd < 0) readEnd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer >= 0) ::close(writer);
        std::unique_lock<std::mutex> lock(state->mutex);
        if (state->done.wait_for(lock, std::chrono::milliseconds(100),
                                 [&] { return state->finished; }))
            break;
    }
    std::unique_lock<std::mutex> lock(state->mutex);
    if (state->finished) {
        lock.unlock();
        worker.join();
    } else {
        worker.detach();  // still stuck: give up on it rather than hang the test run
    }
    if (readEnd >= 0) ::close(readEnd);
    return inTime;
}

}  // namespace TolvTest
