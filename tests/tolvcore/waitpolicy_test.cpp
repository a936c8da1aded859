#include "tolvcore/threads/waitpolicy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Case {
    const char* name;
    std::vector<const char*> environment;
    const char* added;  // null: nothing added
};

// The passive policy is added only when the user chose no wait setting of their own,
// whatever else the environment holds and wherever the setting stands in it.
TEST(WaitPolicy, IsPassiveUnlessTheUserChoseOne) {
    const Case cases[] = {
        {"empty", {}, "OMP_WAIT_POLICY=passive"},
        {"others only",
         {"HOME=/root", "OMP_NUM_THREADS=4", "OMP_WAIT=x"},
         "OMP_WAIT_POLICY=passive"},
        {"name as a value", {"X=OMP_WAIT_POLICY=active"}, "OMP_WAIT_POLICY=passive"},
        {"policy set", {"HOME=/root", "OMP_WAIT_POLICY=active"}, nullptr},
        {"policy set empty", {"OMP_WAIT_POLICY="}, nullptr},
        {"spin count set", {"GOMP_SPINCOUNT=10000", "HOME=/root"}, nullptr},
    };
    for (const Case& c : cases) {
        std::vector<char*> environment;
        for (const char* e : c.environment) environment.push_back(const_cast<char*>(e));
        environment.push_back(nullptr);
        const char* const added = TolvCore::waitPolicyAddition(environment.data());
        if (c.added) {
            ASSERT_NE(added, nullptr) << c.name;
            EXPECT_EQ(std::string(added), c.added) << c.name;
        } else {
            EXPECT_EQ(added, nullptr) << c.name;
        }
    }
    const char* const added = TolvCore::waitPolicyAddition(nullptr);
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(std::string(added), "OMP_WAIT_POLICY=passive");
}

}  // namespace
