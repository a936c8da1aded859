#pragma once

namespace TolvCore {

// One job of a ThreadPool. A job whose deleteWhenDone is set belongs to the pool, which
// deletes it after the wait that ran it.
class WorkerThread {
public:
    virtual ~WorkerThread();
    virtual void run() = 0;

    bool deleteWhenDone = false;
};

}  // namespace TolvCore
