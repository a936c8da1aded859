#pragma once

// A random 3D vector whose coordinates are drawn x, then y, then z. Written as
// Vector3d(d(g), d(g), d(g)) the three draws would be function arguments, whose order of
// evaluation the language leaves open: another compiler would make other data.

#include <Eigen/Core>

namespace TolvTest {

template <class Distribution, class Generator>
Eigen::Vector3d randomVector(Distribution& distribution, Generator& generator) {
    const double x = distribution(generator);
    const double y = distribution(generator);
    const double z = distribution(generator);
    return {x, y, z};
}

}  // namespace TolvTest
