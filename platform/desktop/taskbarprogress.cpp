/*
 * Gives the abstract interface its virtual destructor, defined out of line.
 */
#include "platform/desktop/taskbarprogress.h"

TaskbarProgress::~TaskbarProgress() = default;
