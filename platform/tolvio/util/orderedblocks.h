#pragma once
// Long runs of records converted on all threads and written in order: the writers turn their
// points into bytes block by block; the blocks of one wave are converted side by side while
// the calling thread hands the previous wave to the file, so the file sees exactly the bytes
// a single thread would write, in the same order.

#include <omp.h>

#include <algorithm>
#include <cstddef>
#include <exception>
#include <vector>

namespace TolvIO {

// Converts the blocks [first, first + n) of [0, count), n = min(perBlock, count - first),
// with convert(first, n, block) on any thread, and hands every block to take(first, n, block)
// on the calling thread, in order. take returns false to stop: later blocks are then
// neither taken nor, beyond those already under way, converted. Block is default-constructible
// and reused (a block's buffers keep their capacity from one wave to the next). An exception
// from either function is raised on the calling thread once every conversion has ended.
// `threads` below 2, or a single block, runs everything on the calling thread.
template <class Block, class Convert, class Take>
void convertBlocksInOrder(size_t count, size_t perBlock, int threads, Convert&& convert,
                          Take&& take) {
    perBlock = std::max<size_t>(perBlock, 1);
    const size_t blocks = (count + perBlock - 1) / perBlock;
    if (threads < 2 || blocks < 2) {
        Block block;
        for (size_t first = 0; first < count; first += perBlock) {
            const size_t n = std::min(perBlock, count - first);
            convert(first, n, block);
            if (!take(first, n, block)) return;
        }
        return;
    }
    // Two waves of blocks: one being converted while the other is written.
    const size_t wave = size_t(threads) * 2;
    std::vector<Block> buffers(2 * wave);
    std::exception_ptr failure;
    bool stop = false;
    auto blockRange = [&](size_t b, size_t& first, size_t& n) {
        first = b * perBlock;
        n = std::min(perBlock, count - first);
    };
    // The half of the buffers that holds the wave starting at block `start`.
    auto waveBuffers = [&](size_t start) { return buffers.data() + ((start / wave) % 2) * wave; };
    auto recordFailure = [&] {
#pragma omp critical(tolvioOrderedBlocksFailure)
        if (!failure) failure = std::current_exception();
    };
    size_t taken = 0;  // blocks handed to take
    // Hands the blocks from `taken` up to `end` of the wave starting at `start` to take.
    auto takeUpTo = [&](size_t start, size_t end) {
        const Block* done = waveBuffers(start);
        try {
            for (; taken < end && !stop; ++taken) {
                size_t first, n;
                blockRange(taken, first, n);
                stop = !take(first, n, done[taken - start]);
            }
        } catch (...) {
            recordFailure();
            stop = true;
        }
    };
#pragma omp parallel num_threads(threads)
#pragma omp master
    {
        for (size_t start = 0; start < blocks && !stop; start += wave) {
            const size_t end = std::min(blocks, start + wave);
            Block* set = waveBuffers(start);
            for (size_t b = start; b < end; ++b) {
#pragma omp task default(shared) firstprivate(b, set, start)
                {
                    try {
                        size_t first, n;
                        blockRange(b, first, n);
                        convert(first, n, set[b - start]);
                    } catch (...) {
                        recordFailure();
                    }
                }
            }
            // The previous wave goes to the file while this one is converted.
            if (start >= wave) takeUpTo(start - wave, start);
#pragma omp taskwait
            if (failure) stop = true;
        }
        if (!stop) takeUpTo((blocks - 1) / wave * wave, blocks);
    }
    if (failure) std::rethrow_exception(failure);
}

// The thread count the writers convert with: the OpenMP setting of the calling thread (the
// program sets it from its own thread setting).
inline int writerThreads() { return omp_get_max_threads(); }

}  // namespace TolvIO
