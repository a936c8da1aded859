/*
 * Gives the abstract presence interface its one out-of-line member, the destructor.
 */
#include "platform/desktop/chatpresence.h"

ChatPresence::~ChatPresence() = default;
