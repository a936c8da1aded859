/*
 * Turns a role into an array index, refusing COUNT and values outside the enum.
 */
#include "app/workspace/registrationrole.h"

#include <stdexcept>

int checkedRoleIndex(RegistrationRole role) {
    const int i = static_cast<int>(role);
    if (i < 0 || i >= static_cast<int>(RegistrationRole::COUNT))
        throw std::out_of_range("invalid array<T, N> subscript");
    return i;
}
