/*
 * Finds and refines the extrema of one response level in two passes, each spreading the interior
 * rows over a thread pool. The first pass marks extrema in a byte mask; the second reads that mask
 * and gathers the accepted keypoints in a collector shared by its rows. Both need the same ring
 * and centre, because the mask holds positions only.
 */
#include "tolvdax/multimatch/tirrik/localmaxima.h"

#include "tolvcore/threads/threadpool.h"
#include "tolvdax/multimatch/tirrik/keypointcollector.h"
#include "tolvdax/multimatch/tirrik/localmaximafinderworker.h"
#include "tolvdax/multimatch/tirrik/localmaximarefinerworker.h"
#include "tolvdax/multimatch/tirrik/tirrikkeypoint.h"

QuibImage<char> findLocalMaximaCpu(const QuibImage<float>& ring, const QuibImage<char>& maskImage,
                                   float sx, float sy, float detectionThreshold, int centre) {
    QuibImage<char> extrema(ring.width(), ring.height(), 1, 1, 0);
    // The workers write only the 1s, so everything else, border rows and columns included, relies
    // on this clearing.
    extrema.fill(0);
    // Rows are signed: an image of fewer than three rows has none to test.
    const int h = int(ring.height());
    if (h < 3 || ring.width() < 3) return extrema;
    TolvCore::ThreadPool pool(0);
    std::vector<TolvCore::WorkerThread*> jobs;
    jobs.reserve(size_t(h - 2));
    for (int y = 1; y <= h - 2; ++y)
        jobs.push_back(new LocalMaximaFinderWorker(ring, maskImage, sx, sy, detectionThreshold,
                                                   centre, extrema, y));
    pool.scheduleAll(jobs);
    pool.wait();
    return extrema;
}

std::vector<TirrikKeypoint*> refineLocalMaxima(const QuibImage<float>& ring,
                                               const QuibImage<char>& extremumMask, int centre,
                                               int octave, int levelIndex, float detectionThreshold,
                                               float edgeThreshold, float levelExponent) {
    // Declared outside the pool's block so that it outlives the jobs holding its address.
    KeypointCollector collector;
    const int h = int(ring.height());
    if (h >= 3 && ring.width() >= 3) {
        TolvCore::ThreadPool pool(0);
        std::vector<TolvCore::WorkerThread*> jobs;
        jobs.reserve(size_t(h - 2));
        for (int y = 1; y <= h - 2; ++y)
            jobs.push_back(new LocalMaximaRefinerWorker(
                ring, extremumMask, centre, octave, levelIndex, detectionThreshold, edgeThreshold,
                levelExponent, &collector, y));
        pool.scheduleAll(jobs);
        try {
            pool.wait();
        } catch (...) {
            // On failure the caller never receives the list, so the keypoints gathered so far are
            // destroyed here before the exception goes on.
            for (TirrikKeypoint* k : collector.keypoints) TirrikKeypoint::destroy(k);
            throw;
        }
    }
    return collector.keypoints;
}
