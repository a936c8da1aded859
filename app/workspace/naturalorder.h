#pragma once

#include <QString>

// Orders names as people number things: runs of digits compare by their value ("scan9" before
// "scan10", "b2" before "b10"), other text compares without regard to case. The result does
// not depend on the locale (QCollator's numeric mode is ignored under the C locale).
//
// Returns a negative number, 0 or a positive number as a sorts before, with or after b. Names
// equal but for case or leading zeros are told apart last (fewer zeros first, then the
// case-sensitive order), so only equal strings compare equal.
int naturalCompare(const QString& a, const QString& b);

inline bool naturalLess(const QString& a, const QString& b) {
    return naturalCompare(a, b) < 0;
}
