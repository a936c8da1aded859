/*
 * Registers synthetic stations from files on disk to a merged group, with no part of the engine
 * replaced. The scans of a ray-cast room are written as cloud and bubble view files and enter the
 * document at the identity, so their true poses are known only to the test. The run page then does
 * the work of Finish, and the resulting transforms are compared with the truth. Both sides are
 * expressed relative to the first station, because a registration determines only how the scans
 * lie to one another.
 */
#include <gtest/gtest.h>

#include <QUndoStack>

#include <Eigen/Geometry>

#include <cmath>
#include <memory>
#include <string>

#include "app/application/application.h"
#include "app/progress/progressbar.h"
#include "app/settings/settings.h"
#include "app/workspace/workspacedocument.h"
#include "gui/automerge/automergewizard.h"
#include "gui/automerge/automergewizardrunpage.h"
#include "gui/progress/guiprogresswindowhost.h"
#include "tests/engine/support/kclwriter.h"
#include "tests/engine/support/syntheticsite.h"
#include "tests/gui/guitestapplication.h"
#include "tests/support/logcapture.h"
#include "tests/support/recordingdialogs.h"
#include "tests/support/scratchfiles.h"

namespace {

// The angle of an AngleAxis made from a matrix lies between 0 and pi, so the result is an unsigned
// deviation and can be compared with a limit directly.
double angleDegrees(const Eigen::Matrix3d& r) {
    return Eigen::AngleAxisd(r).angle() * 180.0 / M_PI;
}

// The synthetic room's stations, one group each and registration unknown, through the
// wizard's Finish with the real engine: every scan lands within 0.1 degree and 2 cm of its
// true pose relative to the first, all in one group, in one undo step.
TEST(AutoMergeEndToEndTest, SyntheticStationsAreRegisteredToTheirTruePoses) {
    resetGuiTestApplication();
    // Static, so that it outlives the progress bar that keeps its address.
    static GuiProgressWindowHost host;
    Application& app = guiTestApplication();
    app.setProgressBar(new ProgressBar(&host, nullptr, nullptr));
    TolvTest::registerNativeFileClasses();
    const auto folder = TolvTest::scratchFolder("automerge_end_to_end");
    WorkspaceDocument& document = *app.workspaceDocument();
    document.setFilePath(QString::fromStdString((folder / "site.xml").string()));

    // 768 x 384 panoramas and 3000 keypoints keep the run short under the sanitizers.
    const TolvTest::SyntheticSite scene = TolvTest::SyntheticSite::room(3);
    const auto poses = scene.scannerPoses(4, 11);
    for (size_t i = 0; i < poses.size(); ++i) {
        // The last argument puts one point in two pixels into the cloud; the bubble view stays
        // complete.
        const auto s = scene.scan(poses[i], 768, 384, 2);
        const std::string name = "station" + std::to_string(i + 1);
        const std::string cloud = (folder / (name + ".kcl")).string();
        const std::string bubble = (folder / (name + ".qbx")).string();
        ASSERT_TRUE(TolvTest::writeKcl(cloud, s.points));
        ASSERT_TRUE(saveQbxImage(s.bubbleView, bubble));
        auto group = std::make_shared<TolvOmbrin::ScansGroup>(name);
        // The index records the station number, which is how the scan is recognised after the
        // groups have been merged.
        auto scan = std::make_shared<TolvOmbrin::Scan>(group.get(), cloud, int(i));
        scan->bubbleViewFilePath = bubble;
        scan->poseTransform.setIdentity();
        scan->transform.setIdentity();
        group->addScan(scan);
        document.insertGroup(int(i), group);
    }
    app.settings()->set("Drevantis", "MaxKeypointsPerImage", 3000);

    // Created after the groups are in the document; its selection page starts with all of them
    // checked, so no page has to be operated.
    AutoMergeWizard wizard;
    auto* run = static_cast<AutoMergeWizardRunPage*>(wizard.page(AutoMergeWizard::RunPage));
    TolvTest::RecordingDialogs dialogs;
    TolvTest::LogCapture log;
    ASSERT_TRUE(run->validatePage()) << log.text();
    // The streamed text is evaluated only when the check fails, so at(0) is not reached with an
    // empty list.
    EXPECT_TRUE(dialogs.shown.empty()) << dialogs.shown.at(0).text.toStdString() << log.text();
    EXPECT_EQ(app.undoStack()->count(), 1);

    ASSERT_EQ(document.groupCount(), 1) << log.text();
    const auto& scans = document.group(0)->scans;
    ASSERT_EQ(scans.size(), poses.size());
    // Looked up by index, so that the pose checks do not depend on the order of scans in the
    // merged group.
    std::vector<TolvOmbrin::Scan*> byStation(poses.size());
    for (const auto& scan : scans) byStation[size_t(scan->index)] = scan.get();
    for (size_t i = 0; i < scans.size(); ++i)  // station1 .. station4 in name order
        EXPECT_EQ(scans[i]->index, int(i));
    const Eigen::Matrix4d reference = byStation[0]->transform;
    for (size_t i = 1; i < byStation.size(); ++i) {
        // A motion common to all stations cancels out here: (M * A).inverse() * (M * B) equals
        // A.inverse() * B. The truth is formed the same way from the scanner poses.
        const Eigen::Matrix4d found = reference.inverse() * byStation[i]->transform;
        const Eigen::Matrix4d truth = (poses[0].inverse() * poses[i]).matrix();
        // The transpose is the inverse of a rotation, so the product is the identity for equal
        // rotations and its angle is the remaining error.
        EXPECT_LT(
            angleDegrees(found.topLeftCorner<3, 3>().transpose() * truth.topLeftCorner<3, 3>()),
            0.1)
            << "station " << i + 1;
        EXPECT_LT((found.topRightCorner<3, 1>() - truth.topRightCorner<3, 1>()).norm(), 0.02)
            << "station " << i + 1;
    }
    // Detaches the bar from the application that later tests in this process share.
    app.setProgressBar(static_cast<ProgressBar*>(nullptr));
}

}  // namespace
