#pragma once

#include <cstdlib>
#include <string>

namespace TolvTest {

// The folder of the shared test data. The environment variable TOLV_SHARED_DATA_DIR overrides
// the path built in (a worktree may sit elsewhere than beside the data).
inline std::string sharedDataDir() {
    const char* overridden = std::getenv("TOLV_SHARED_DATA_DIR");
    return overridden && *overridden ? overridden : TOLV_SHARED_DATA_DIR;
}

}  // namespace TolvTest
