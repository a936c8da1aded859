// Linked into every benchmark program: its OpenMP teams wait for work as the program's do.
#include "tolvcore/threads/waitpolicy.h"

TOLV_CHOOSE_WAIT_POLICY_AT_START();
