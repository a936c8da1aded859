#pragma once

#include <Eigen/Core>

#include <vector>

namespace TolvCore {

// Gives coinciding vertices (3 x N, one per column, exact comparison, 0 equal to -0) one
// index. On return vertexMap[i] is the column of vertex i in `distinct`, which holds the
// distinct vertices in ascending lexicographic order (x, then y, then z). A vertex with a
// NaN coordinate equals nothing and keeps a column of its own. Input without 3 rows or
// without columns is reported ("Invalid input"); the map is then 0 ... N-1 and `distinct`
// a copy of the input.
void mergeDuplicateVertices(const Eigen::MatrixXf& vertices, std::vector<int>& vertexMap,
                            Eigen::MatrixXf& distinct);

}  // namespace TolvCore
