#pragma once

namespace TolvOmbrin {
class ScansGroup;
}

// Exchanges the fixed and the moving point of every constraint whose fixed point lies on
// `fixed` and whose moving point lies on `moving` (null: the point has no scan), as one undo
// macro on the Application's undo stack followed by an autosave. Constraints without any
// point on a scan are left alone. Returns how many constraints were swapped; with none, no
// macro is recorded. GUI thread.
int swapConstraintPoints(TolvOmbrin::ScansGroup* fixed, TolvOmbrin::ScansGroup* moving);
