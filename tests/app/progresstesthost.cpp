#include "tests/app/progresstesthost.h"
