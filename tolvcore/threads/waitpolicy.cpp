#include "tolvcore/threads/waitpolicy.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace TolvCore {

namespace {

bool startsWith(const char* entry, const char* prefix) {
    return std::strncmp(entry, prefix, std::strlen(prefix)) == 0;
}

}  // namespace

const char* waitPolicyAddition(char* const* environment) {
    for (char* const* e = environment; e && *e; ++e)
        if (startsWith(*e, "OMP_WAIT_POLICY=") || startsWith(*e, "GOMP_SPINCOUNT=")) return nullptr;
    return "OMP_WAIT_POLICY=passive";
}

void chooseWaitPolicy(int /*argc*/, char** argv, char** environment) {
    const char* const added = waitPolicyAddition(environment);
    if (!argv || !added) return;
    std::size_t count = 0;
    while (environment && environment[count]) ++count;
    char** extended = static_cast<char**>(std::malloc((count + 2) * sizeof(char*)));
    if (!extended) return;
    for (std::size_t i = 0; i < count; ++i) extended[i] = environment[i];
    extended[count] = const_cast<char*>(added);
    extended[count + 1] = nullptr;
    ::execve("/proc/self/exe", argv, extended);
    // Not started again (no /proc, say): run on with the runtime's default.
    std::free(extended);
}

}  // namespace TolvCore
