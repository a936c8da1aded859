#include "tolvcore/qhull/qhullinterface.h"

#include "tolvcore/utils/log.h"

#include <mutex>

// qhull's headers define True and False: keep them out of any header of ours. The C++
// interface is used because the library linked with it replaces the C library's message
// printer, which then refuses to work for plain C qhull states.
#include <libqhullcpp/Qhull.h>
#include <libqhullcpp/QhullError.h>
#include <libqhullcpp/QhullVertex.h>

namespace TolvCore {

namespace {

bool validCoords(const Eigen::MatrixXd& coords) {
    // The counts are tested as 32-bit ints, which is what qhull takes.
    return coords.rows() >= 2 && coords.cols() <= 0x7FFFFFFF && coords.cols() >= coords.rows() + 1;
}

std::mutex& qhullLock() {
    static std::mutex lock;
    return lock;
}

}  // namespace

QHullInterface::QHullInterface(const Eigen::MatrixXd& coords) : mCoords(coords) {
    const bool valid = validCoords(mCoords);
    TOLV_ASSERT(valid, "Invalid coords in QHullInterface");
    if (valid) mIndices = computeAndGetCHullIdx(mCoords);
}

std::vector<int> QHullInterface::computeAndGetCHullIdx(const Eigen::MatrixXd& coords) {
    std::vector<int> result;
    const bool valid = validCoords(coords);
    TOLV_ASSERT(valid, "Invalid coords in computeAndGetCHullIdx");
    if (!valid) return result;

    // qhull takes a non-const pointer; give it a copy so the caller's matrix is never at
    // its mercy. The column-major storage is qhull's layout: N points of d coordinates.
    Eigen::MatrixXd points = coords;
    const int dim = static_cast<int>(points.rows());
    const int count = static_cast<int>(points.cols());

    std::lock_guard<std::mutex> guard(qhullLock());
    try {
        // All of qhull's default options. qhull's error exit becomes a QhullError; the hull
        // is checked by qhull before runQhull returns, and the Qhull object releases all of
        // qhull's memory (hull, buffers, short-memory pool) when it goes.
        orgQhull::Qhull qhull;
        qhull.runQhull("", dim, count, points.data(), "");
        for (const orgQhull::QhullVertex& vertex : qhull.vertexList())
            result.push_back(vertex.point().id());
    } catch (const std::exception&) {
        TOLV_LOG(0, "*** ERROR *** (QHull error)");
        result.clear();
    }
    return result;
}

}  // namespace TolvCore
