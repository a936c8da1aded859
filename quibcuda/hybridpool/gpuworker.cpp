/*
 * Runs queued functions in order on one dedicated thread and keeps their failures for whoever
 * asks. push fills incoming and sets hasWork; threadLoop swaps the queue into running, executes it
 * and clears hasWork once nothing new has arrived, which is what the waiting calls look for. The
 * first bad status and the first exception stay stored until they are collected, so a plain push
 * reports nothing to its caller.
 */
#include "quibcuda/hybridpool/gpuworker.h"

#include <stdexcept>
#include <string>

GPUWorker::GPUWorker(int id) : deviceId(id) {
    thread = std::make_unique<std::thread>(&GPUWorker::threadLoop, this);
    if (deviceId < 0) return;
    try {
        pushAndWait([id] { return cudaSetDevice(id); });
    } catch (...) {
        // The destructor does not run when a constructor throws, and destroying a joinable
        // std::thread ends the process, so the thread is joined here.
        stop();
        throw;
    }
}

GPUWorker::~GPUWorker() {
    stop();
}

void GPUWorker::stop() {
    {
        std::lock_guard<std::mutex> lock(queueMutex);
        stopRequested = true;
        // threadLoop sleeps on hasWork, not on stopRequested, so an idle thread needs this to
        // wake; it then runs an empty batch and leaves.
        hasWork = true;
    }
    workCv.notify_one();
    if (thread && thread->joinable()) thread->join();
}

void GPUWorker::push(Function function) {
    {
        std::lock_guard<std::mutex> lock(queueMutex);
        incoming.push_back(std::move(function));
        hasWork = true;
    }
    workCv.notify_one();
}

unsigned int GPUWorker::isBusy() {
    std::lock_guard<std::mutex> lock(queueMutex);
    return unsigned(incoming.size() + running.size());
}

void GPUWorker::pushAndWait(Function function) {
    std::lock_guard<std::mutex> submit(submitMutex);
    push(std::move(function));
    std::unique_lock<std::mutex> lock(queueMutex);
    // hasWork cannot clear before the running function ends, so a call from the worker's own
    // thread would never return.
    idleCv.wait(lock, [this] { return !hasWork; });
    if (error) {
        std::exception_ptr e;
        e.swap(error);
        std::rethrow_exception(e);
    }
    if (status != cudaSuccess) {
        const std::string text = std::string("CUDA Error: ") + cudaGetErrorString(status);
        status = cudaSuccess;
        throw std::runtime_error(text);
    }
}

void GPUWorker::waitUntilIdle() {
    std::unique_lock<std::mutex> lock(queueMutex);
    idleCv.wait(lock, [this] { return !hasWork; });
}

std::exception_ptr GPUWorker::takeError() {
    std::lock_guard<std::mutex> lock(queueMutex);
    std::exception_ptr e;
    e.swap(error);
    return e;
}

void GPUWorker::threadLoop() {
    for (;;) {
        std::deque<Function> batch;
        {
            std::unique_lock<std::mutex> lock(queueMutex);
            workCv.wait(lock, [this] { return hasWork; });
            incoming.swap(running);
            // running keeps its entries as the count for isBusy while the copies in batch are
            // executed.
            batch = running;
        }
        cudaError_t first = cudaSuccess;
        std::exception_ptr escaped;
        for (Function& function : batch) {
            cudaError_t result = cudaSuccess;
            // An exception must not end the thread (and with it the process): it is kept
            // for the submitter, which gets it in place of a status.
            try {
                result = function();
            } catch (...) {
                if (!escaped) escaped = std::current_exception();
            }
            if (first == cudaSuccess) first = result;
            function = nullptr;  // what the function holds goes before the next one runs
            std::lock_guard<std::mutex> lock(queueMutex);
            running.pop_front();
        }
        bool stopping = false;
        {
            std::lock_guard<std::mutex> lock(queueMutex);
            if (status == cudaSuccess) status = first;
            if (!error) error = escaped;
            // A function pushed during the batch keeps hasWork true, so waiters sleep on through
            // another round.
            if (incoming.empty()) {
                hasWork = false;
                idleCv.notify_all();
            }
            // A stop is never lost: it may have come with the batch or while it ran.
            stopping = stopRequested && incoming.empty();
        }
        if (stopping) return;
    }
}
