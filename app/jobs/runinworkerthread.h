#pragma once

#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>

#include "tolvcore/threads/threading.h"

#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <tuple>
#include <type_traits>
#include <utility>

#include <omp.h>

// Runs a long job on a detached worker thread while the calling (GUI) thread keeps
// dispatching events in a local event loop, and then behaves like a plain call: it returns
// the job's result or rethrows the job's exception (cancellation included) on the caller's
// thread. The job's arguments are passed by reference.
//
//   const bool failed = runInWorkerThread([&](TolvOmbrin::Scan* s) { ... }, scan);
//
// The worker never touches the caller's frame once it has finished: it hands the end of
// the job to the caller's thread as a queued call on the application object, and the
// caller leaves its loop only when that call has run there. Without a QCoreApplication the
// job simply runs on the caller's thread.
namespace LongJob {

// What the worker and the waiting thread share; kept alive by both through a shared
// pointer, so neither depends on the other's lifetime.
template <class Result>
struct SharedState {
    std::optional<Result> result;  // written by the worker before `finished`
    std::exception_ptr error;      // written by the worker before `finished`
    std::atomic<bool> finished{false};
    std::atomic<bool> loopRunning{false};
    // Only the waiting thread touches these two.
    QEventLoop* loop = nullptr;
    bool ended = false;
};

template <>
struct SharedState<void> {
    std::exception_ptr error;
    std::atomic<bool> finished{false};
    std::atomic<bool> loopRunning{false};
    QEventLoop* loop = nullptr;
    bool ended = false;
};

}  // namespace LongJob

template <class Job, class... Args>
std::invoke_result_t<Job&, Args&...> runInWorkerThread(Job&& job, Args&&... args) {
    using Result = std::invoke_result_t<Job&, Args&...>;
    using State = LongJob::SharedState<Result>;

    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return std::invoke(job, args...);

    auto state = std::make_shared<State>();
    // The closure holds references into this frame; it reads them only until the job
    // returns, and the frame outlives that (see below).
    auto run = [state, &job, &args...]() {
        // The thread count the user chose holds on this thread too (OpenMP keeps it per
        // thread).
        omp_set_num_threads(TolvCore::numberOfThreads());
        try {
            // A job that starts only once the loop dispatches can never end before it.
            while (!state->loopRunning.load(std::memory_order_acquire))
                std::this_thread::sleep_until(std::chrono::steady_clock::now() +
                                              std::chrono::milliseconds(1));
            if constexpr (std::is_void_v<Result>)
                std::invoke(job, args...);
            else
                state->result.emplace(std::invoke(job, args...));
        } catch (...) {
            state->error = std::current_exception();
        }
        state->finished.store(true, std::memory_order_release);
        // The end reaches the waiting thread as a queued call on the application object,
        // which outlives every job; the quit runs on the loop's own thread.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [state]() {
                state->ended = true;
                if (state->loop) state->loop->quit();
            },
            Qt::QueuedConnection);
    };

    QEventLoop loop;
    state->loop = &loop;
    // Runs as soon as the loop below dispatches events.
    QMetaObject::invokeMethod(
        &loop, [state]() { state->loopRunning.store(true, std::memory_order_release); },
        Qt::QueuedConnection);
    std::thread(std::move(run)).detach();
    // A loop ended from elsewhere (the application quitting) is entered again: the job
    // still uses this frame until its end has been handed over.
    while (!state->ended) {
        loop.exec();
        if (!state->ended)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    state->loop = nullptr;

    // Queued calls the job posted before it ended (its last progress report, the closing
    // of the progress window) run before the caller goes on.
    QCoreApplication::processEvents(QEventLoop::AllEvents);

    // Pairs with the worker's release: its writes to the slots are visible here.
    (void)state->finished.load(std::memory_order_acquire);
    if (state->error) std::rethrow_exception(state->error);
    if constexpr (!std::is_void_v<Result>) return std::move(*state->result);
}
