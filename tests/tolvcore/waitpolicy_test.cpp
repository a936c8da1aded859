#include "tolvcore/threads/waitpolicy.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace {

// The log line names the policy the runtime took and the setting that chose it, whoever set
// it; the launcher's passive policy says how to choose spinning instead.
TEST(WaitPolicy, DescribesThePolicyTheRuntimeTookAndWhoChoseIt) {
    const struct {
        const char* name;
        const char* policy;  // OMP_WAIT_POLICY, null: unset
        const char* spins;   // GOMP_SPINCOUNT, null: unset
        const char* mark;    // the launcher's mark, null: unset
        const char* description;
    } cases[] = {
        {"launcher", "passive", nullptr, "1",
         "idle threads sleep at once (OMP_WAIT_POLICY=passive, set by the launcher; "
         "OMP_WAIT_POLICY=active lets them spin)"},
        {"user passive", " PASSIVE ", nullptr, nullptr,
         "idle threads sleep at once (OMP_WAIT_POLICY= PASSIVE )"},
        {"user active", "Active", nullptr, nullptr,
         "idle threads keep spinning (OMP_WAIT_POLICY=Active)"},
        {"spin count decides", "passive", "20000", nullptr,
         "idle threads spin 20000 times before they sleep (GOMP_SPINCOUNT=20000)"},
        {"nothing set", nullptr, nullptr, nullptr,
         "idle threads spin for a few milliseconds before they sleep (the OpenMP runtime's "
         "default; OMP_WAIT_POLICY=passive, as the launcher sets it, lets them sleep at once on "
         "a busy machine)"},
        {"mark left without a policy", nullptr, nullptr, "1",
         "idle threads spin for a few milliseconds before they sleep (the OpenMP runtime's "
         "default; OMP_WAIT_POLICY=passive, as the launcher sets it, lets them sleep at once on "
         "a busy machine)"},
        {"set empty", "", nullptr, nullptr,
         "idle threads spin for a few milliseconds before they sleep (the OpenMP runtime's "
         "default; OMP_WAIT_POLICY= is not a policy it knows)"},
        {"misspelt", "pasive", nullptr, "1",
         "idle threads spin for a few milliseconds before they sleep (the OpenMP runtime's "
         "default; OMP_WAIT_POLICY=pasive is not a policy it knows)"},
    };
    for (const auto& c : cases) {
        const TolvCore::WaitPolicy policy = TolvCore::waitPolicyOf(c.policy, c.spins, c.mark);
        EXPECT_EQ(policy.describe(), c.description) << c.name;
    }
}

// The environment of the test process, put back as it was.
class SavedVariable {
public:
    explicit SavedVariable(const char* name) : mName(name) {
        if (const char* v = std::getenv(name)) mValue = v;
    }
    ~SavedVariable() {
        if (mValue)
            ::setenv(mName, mValue->c_str(), 1);
        else
            ::unsetenv(mName);
    }

private:
    const char* mName;
    std::optional<std::string> mValue;
};

// Programs the program starts get the user's environment: the launcher's addition goes, a
// setting of the user's own stays.
TEST(WaitPolicy, TheLaunchersAdditionLeavesTheEnvironment) {
    const SavedVariable policy("OMP_WAIT_POLICY"), spins("GOMP_SPINCOUNT"),
        mark("TOLV_WAIT_POLICY_FROM_LAUNCHER");
    ::unsetenv("GOMP_SPINCOUNT");

    ::setenv("OMP_WAIT_POLICY", "passive", 1);
    ::setenv("TOLV_WAIT_POLICY_FROM_LAUNCHER", "1", 1);
    const TolvCore::WaitPolicy launched = TolvCore::takeWaitPolicyFromEnvironment();
    EXPECT_TRUE(launched.setByLauncher);
    EXPECT_EQ(launched.waitPolicy, std::optional<std::string>("passive"));
    EXPECT_EQ(std::getenv("OMP_WAIT_POLICY"), nullptr);
    EXPECT_EQ(std::getenv("TOLV_WAIT_POLICY_FROM_LAUNCHER"), nullptr);

    ::setenv("OMP_WAIT_POLICY", "active", 1);
    const TolvCore::WaitPolicy own = TolvCore::takeWaitPolicyFromEnvironment();
    EXPECT_FALSE(own.setByLauncher);
    ASSERT_NE(std::getenv("OMP_WAIT_POLICY"), nullptr);
    EXPECT_EQ(std::string(std::getenv("OMP_WAIT_POLICY")), "active");
}

}  // namespace
