#pragma once

#include "app/workspace/registrationrole.h"

#include <Eigen/Core>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace TolvOmbrin {
class Scan;
}

// A pair of corresponding points picked by the user, one per registration role. The two
// points live as long as the constraint and point back to it, so it is neither copied nor
// moved: make it with std::make_shared.
class Constraint {
public:
    struct Point {
        Constraint* owner = nullptr;                 // not owning
        TolvOmbrin::Scan* scan = nullptr;            // not owning; null while unset
        Eigen::Vector3d position = unsetPosition();  // scan coordinates; NaN while unset
    };

    Constraint();
    Constraint(const Constraint&) = delete;
    Constraint& operator=(const Constraint&) = delete;

    // Role-checked access (std::out_of_range for a role other than 0 or 1).
    Point& point(RegistrationRole role) { return points[checkedRoleIndex(role)]; }
    const Point& point(RegistrationRole role) const { return points[checkedRoleIndex(role)]; }

    static Eigen::Vector3d unsetPosition();

    // ARGB display colour. The creator sets it; 0 (transparent black) until then.
    uint32_t color = 0;
    std::array<Point, 2> points;
};

using ConstraintPtrVector = std::vector<std::shared_ptr<Constraint>>;

Q_DECLARE_METATYPE(Constraint*)
