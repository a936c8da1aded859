/*
 * Gives the cancellation exception its fixed text and out-of-line destructor.
 */
#include "tolvcore/threads/cancelexception.h"

namespace TolvCore {

CancelException::CancelException() : std::runtime_error("cancel exception") {}

CancelException::~CancelException() = default;

}  // namespace TolvCore
