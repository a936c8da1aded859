#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine/run/drevantisengine.h"
#include "engine/run/drevantisruncontrol.h"
#include "tests/support/memorysettings.h"

namespace {

// The controller's flags are the engine's flags, and they stay writable after the engine is
// gone (a late Abort from the progress window lands in live memory).
TEST(DrevantisRunControlTest, SharedFlagsAreTheEnginesAndOutliveIt) {
    TolvTest::MemorySettings settings;
    auto control = std::make_shared<DrevantisRunControl>();
    {
        DrevantisEngine engine({}, {}, &settings, nullptr, control);
        EXPECT_EQ(engine.control, control);
        control->pause();
        EXPECT_TRUE(engine.paused);
        control->abort();
        EXPECT_TRUE(engine.aborted);
        control->resume();
        EXPECT_FALSE(engine.paused);
        // Without a shared control each engine has its own pair.
        DrevantisEngine other({}, {}, &settings, nullptr);
        EXPECT_FALSE(other.aborted);
        EXPECT_NE(other.control, control);
    }
    control->pause();
    EXPECT_TRUE(control->isPaused());
    EXPECT_TRUE(control->isAborted());
}

}  // namespace
