/*
 * Defines the virtual destructor through which the pool deletes derived jobs.
 */
#include "tolvcore/threads/workerthread.h"

namespace TolvCore {

WorkerThread::~WorkerThread() = default;

}  // namespace TolvCore
