/*
 * Defines the progress interface's virtual destructor outside the class body.
 */
#include "tolvcore/threads/progressbar.h"

namespace TolvCore {

ProgressBar::~ProgressBar() = default;

}  // namespace TolvCore
