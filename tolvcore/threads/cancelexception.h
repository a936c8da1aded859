#pragma once

#include <stdexcept>

namespace TolvCore {

// Ends a cancelled job; recognised by its type. Its text is "cancel exception".
class CancelException : public std::runtime_error {
public:
    CancelException();
    ~CancelException() override;
};

}  // namespace TolvCore
