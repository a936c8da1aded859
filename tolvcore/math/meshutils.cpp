#include "tolvcore/math/meshutils.h"

#include "tolvcore/utils/log.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace TolvCore {

void mergeDuplicateVertices(const Eigen::MatrixXf& vertices, std::vector<int>& vertexMap,
                            Eigen::MatrixXf& distinct) {
    const Eigen::Index n = vertices.cols();
    std::vector<int> order(static_cast<std::size_t>(n));
    std::iota(order.begin(), order.end(), 0);
    const bool valid = n > 0 && vertices.rows() == 3;
    TOLV_ASSERT(valid, "Invalid input");
    if (!valid) {
        vertexMap = order;
        distinct = vertices;
        return;
    }

    // Lexicographic order with NaN after every number, so that the comparison stays a
    // strict weak order (a plain '<' on NaN would make the sort undefined); equal keys
    // keep their column order.
    std::sort(order.begin(), order.end(), [&](int a, int b) {
        for (int r = 0; r < 3; ++r) {
            const float x = vertices(r, a), y = vertices(r, b);
            const bool nanX = std::isnan(x), nanY = std::isnan(y);
            if (nanX != nanY) return nanY;
            if (!nanX && x != y) return x < y;
        }
        return a < b;
    });

    vertexMap.assign(static_cast<std::size_t>(n), 0);
    distinct.resize(3, n);
    Eigen::Index count = 0;
    for (Eigen::Index i = 0; i < n; ++i) {
        const int v = order[static_cast<std::size_t>(i)];
        // NaN != anything, so a vertex with a NaN coordinate always starts a new one.
        if (count == 0 || (vertices.col(v).array() != distinct.col(count - 1).array()).any()) {
            distinct.col(count) = vertices.col(v);
            ++count;
        }
        vertexMap[static_cast<std::size_t>(v)] = static_cast<int>(count - 1);
    }
    distinct.conservativeResize(3, count);
}

}  // namespace TolvCore
