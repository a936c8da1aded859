#pragma once

#include <cfloat>

namespace TolvOmbrin {
class DrevantisScansGroup;
}

// A candidate merge of two engine groups. Dead (both groups null) once one of its groups
// was absorbed by another merge; dead links are discarded when met.
struct DrevantisGroupLink {
    TolvOmbrin::DrevantisScansGroup* first = nullptr;   // stays when merged
    TolvOmbrin::DrevantisScansGroup* second = nullptr;  // is absorbed
    double cost = DBL_MAX;  // linkCost of first towards second; DBL_MAX: not mergeable

    bool dead() const { return first == nullptr || second == nullptr; }
};
