#pragma once

namespace Cuda {

// The bits a job returns to the hybrid pool (0: done).
namespace JobResult {
constexpr unsigned int Failed = 0x01;              // the job did not complete
constexpr unsigned int CancelAll = 0x02;           // with Failed: cancel every Ready job
constexpr unsigned int Retry = 0x04;               // with Failed: the job becomes Ready again
constexpr unsigned int OnCpu = 0x10;               // the retry may move to the CPU
constexpr unsigned int OnOtherGpu = 0x20;          // the retry may move to another GPU
constexpr unsigned int SameJobsOnCpu = 0x40;       // ... for every job of the same label
constexpr unsigned int SameJobsOnOtherGpu = 0x80;  // ... for every job of the same label
}  // namespace JobResult

}  // namespace Cuda
