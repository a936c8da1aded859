#pragma once

#include <QMetaType>

// The two sides of a registration; indexes constraint points and alignment snapshots.
enum class RegistrationRole : int { FIXED = 0, MOVING = 1, COUNT = 2 };

// Throws std::out_of_range("invalid array<T, N> subscript") for a role other than 0 or 1.
int checkedRoleIndex(RegistrationRole role);

Q_DECLARE_METATYPE(RegistrationRole)
