/*
 * Reads the OpenMP wait settings from the environment, removes what the launcher added and puts
 * the result into words. processWaitPolicy() triggers the reading, which hands the raw values to
 * waitPolicyOf(); that function touches no environment and only fills a WaitPolicy. describe()
 * works from the stored copies, so it still names a setting that has since been removed.
 */
#include "tolvcore/threads/waitpolicy.h"

#include <strings.h>

#include <cstdlib>
#include <string>

namespace TolvCore {

namespace {

constexpr const char* kLauncherMark = "TOLV_WAIT_POLICY_FROM_LAUNCHER";

// The value without the blanks libgomp allows around it.
std::string trimmed(const std::string& value) {
    const auto first = value.find_first_not_of(" \t\n");
    // A blank value has no first character to start from, and substr() would throw for npos.
    // Otherwise " 5\n" has first and last at 1, which gives length 1 and "5".
    if (first == std::string::npos) return std::string();
    return value.substr(first, value.find_last_not_of(" \t\n") - first + 1);
}

}  // namespace

std::string WaitPolicy::describe() const {
    // libgomp: GOMP_SPINCOUNT, when set, decides how long a thread spins; otherwise
    // OMP_WAIT_POLICY does (passive: not at all, active: for minutes); otherwise the
    // runtime spins for about three milliseconds.
    if (spinCount)
        return "idle threads spin " + trimmed(*spinCount) +
               " times before they sleep (GOMP_SPINCOUNT=" + *spinCount + ")";
    // An unset policy becomes empty text, matches neither name below and ends at the runtime's
    // default.
    const std::string policy = waitPolicy ? trimmed(*waitPolicy) : std::string();
    if (strcasecmp(policy.c_str(), "passive") == 0)
        return "idle threads sleep at once (OMP_WAIT_POLICY=" + *waitPolicy +
               (setByLauncher ? ", set by the launcher; OMP_WAIT_POLICY=active lets them spin)"
                              : ")");
    if (strcasecmp(policy.c_str(), "active") == 0)
        return "idle threads keep spinning (OMP_WAIT_POLICY=" + *waitPolicy + ")";
    const std::string runtimeDefault =
        "idle threads spin for a few milliseconds before they sleep (the OpenMP runtime's "
        "default";
    if (waitPolicy)
        return runtimeDefault + "; OMP_WAIT_POLICY=" + *waitPolicy + " is not a policy it knows)";
    return runtimeDefault +
           "; OMP_WAIT_POLICY=passive, as the launcher sets it, lets them sleep "
           "at once on a busy machine)";
}

WaitPolicy waitPolicyOf(const char* waitPolicy, const char* spinCount, const char* launcherMark) {
    WaitPolicy out;
    if (waitPolicy) out.waitPolicy = waitPolicy;
    if (spinCount) out.spinCount = spinCount;
    // A mark without OMP_WAIT_POLICY, or with a value other than "1", does not count, so the
    // user's own setting is then left in place.
    out.setByLauncher = waitPolicy && launcherMark && std::string(launcherMark) == "1";
    return out;
}

WaitPolicy takeWaitPolicyFromEnvironment() {
    // The values are copied into strings here, because the pointers from getenv() may not outlive
    // the unsetenv() calls below.
    const WaitPolicy policy = waitPolicyOf(
        std::getenv("OMP_WAIT_POLICY"), std::getenv("GOMP_SPINCOUNT"), std::getenv(kLauncherMark));
    if (policy.setByLauncher) ::unsetenv("OMP_WAIT_POLICY");
    ::unsetenv(kLauncherMark);
    return policy;
}

const WaitPolicy& processWaitPolicy() {
    // The reading must happen once: a second one would no longer find the launcher's values and
    // would describe the wrong policy.
    static const WaitPolicy policy = takeWaitPolicyFromEnvironment();
    return policy;
}

}  // namespace TolvCore
