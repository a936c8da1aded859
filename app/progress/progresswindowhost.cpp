/*
 * Anchors the host interface by defining its virtual destructor out of line.
 */
#include "app/progress/progresswindowhost.h"

ProgressWindowHost::~ProgressWindowHost() = default;
