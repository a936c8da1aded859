#include "tolvmvs/src/tolvombrin/scan/scan.h"

#include "tolvcore/utils/log.h"

namespace TolvOmbrin {

bool Scan::BoundingBox::operator==(const BoundingBox& other) const {
    for (int i = 0; i < 3; ++i)
        if (!(center[i] == other.center[i])) return false;
    for (int i = 0; i < 3; ++i)
        if (!(size[i] == other.size[i])) return false;
    for (int i = 0; i < 4; ++i)
        if (!(orientation[i] == other.orientation[i])) return false;
    return true;
}

// A scan that is not converted yet has a zero pose with the affine last row; the
// conversion or the project reader fills in the rest.
Scan::Scan() : poseTransform(Transform::Zero()), transform(Transform::Zero()) {
    poseTransform(3, 3) = 1.0;
    transform(3, 3) = 1.0;
}

Scan::Scan(ScansGroup* owner_, const std::string& filePath_, int index_)
    : owner(owner_),
      filePath(filePath_),
      poseTransform(Transform::Zero()),
      transform(Transform::Identity()) {
    setIndex(index_);
    poseTransform(3, 3) = 1.0;
}

void Scan::setIndex(int idx) {
    TOLV_ASSERT(idx >= 0, "idx >= 0");
    index = idx;
}

}  // namespace TolvOmbrin
