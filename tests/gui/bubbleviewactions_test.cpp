/*
 * Exercises the actions behind a scan's bubble view: importing a picture as the view, pointing a
 * scan at a moved file, and recalculating views from point clouds. Each test starts with a scratch
 * folder and a two-scan group whose paths are built on it, while a recorder hands out prepared
 * dialog answers and keeps the dialogs raised. An action is judged by its traces: files on disk,
 * the scan's paths, stored settings, dialog texts and the scans handed to the display for
 * reloading. Answers have to be queued before the action runs.
 */
#include "app/application/application.h"
#include "app/settings/settings.h"
#include "app/workspace/workspacedocument.h"
#include "gui/scenetree/bubbleviewactions.h"
#include "quibcuda/quibimage/quibimage.h"
#include "tests/gui/scenetreefixtures.h"
#include "tests/support/recordingdialogs.h"
#include "tests/support/scratchfiles.h"

#include <QImage>
#include <QUndoStack>

#include <gtest/gtest.h>

#include <fstream>

using namespace SceneTreeFixtures;
namespace fs = std::filesystem;

namespace {

class BubbleViewActionsTest : public ::testing::Test {
protected:
    // The folder comes before the group, which is given its path. The raw scan pointer stays
    // usable as long as the fixture holds the group.
    void SetUp() override {
        resetServices();
        folder = TolvTest::scratchFolder("bubbleviewactions");
        group = addGroup("G", 2, folder.string());
        scan = group->scans[0].get();
    }
    // Writes a one-colour picture into the scratch folder and returns its path, ready to be queued
    // as a dialog answer. QImage picks the format from the extension in the name.
    QString picture(const std::string& name, int w, int h) {
        QImage image(w, h, QImage::Format_RGB32);
        image.fill(QColor(10, 200, 30));
        const QString path = QString::fromStdString((folder / name).string());
        EXPECT_TRUE(image.save(path));
        return path;
    }
    // Worked out anew on each call, so it follows a test that gives the scan another view path:
    // v.qbx yields v.qbx_thumbnail.qbx.
    fs::path thumbnail() const { return fs::path(scan->bubbleViewFilePath + "_thumbnail.qbx"); }

    fs::path folder;
    std::shared_ptr<TolvOmbrin::ScansGroup> group;
    TolvOmbrin::Scan* scan = nullptr;
    FakeDisplay display;
    TolvTest::RecordingDialogs dialogs;
};

TEST_F(BubbleViewActionsTest, ImportWritesA2To1PanoramaAndDropsTheThumbnail) {
    // A leftover cache file gives the later check its meaning: without it the thumbnail would be
    // absent anyway.
    std::ofstream(thumbnail()) << "stale";
    dialogs.answerFile(picture("pano.png", 64, 32));
    BubbleViewActions::importBubbleView(scan, nullptr, &display);
    EXPECT_TRUE(dialogs.texts().isEmpty()) << dialogs.texts().join("|").toStdString();
    EXPECT_EQ(dialogs.shown.at(0).filter, "All supported formats (*.png *.jpg)");
    EXPECT_FALSE(fs::exists(thumbnail()));
    const QuibImage<float> written(scan->bubbleViewFilePath);
    EXPECT_EQ(written.width(), 64u);
    EXPECT_EQ(written.height(), 32u);
    // At least three, so a file with an alpha channel passes too.
    EXPECT_GE(written.channels(), 3u);
    EXPECT_EQ(display.reloaded, std::vector<TolvOmbrin::Scan*>{scan});
    // The picture's folder is remembered, not the picture itself.
    EXPECT_EQ(Application::instance()->settings()->value("Directories", "BubbleViewImport"),
              QString::fromStdString(folder.string()));
}

TEST_F(BubbleViewActionsTest, ImportRefusesWhatCannotBecomeTheBubbleView) {
    // An empty warning leaves the text open, and then just the number of dialogs counts.
    struct Case {
        const char* what;
        std::function<QString()> prepare;
        QString warning;
    };
    // Order matters here: a view path set by one case stays in force until a later one replaces
    // it. In the first case a height of 33 would need a width of 66, not 64.
    const Case cases[] = {
        {"not 2:1", [&] { return picture("tall.png", 64, 33); },
         "The Bubble View width must be two times its height."},
        {"unreadable",
         [&] {
             std::ofstream(folder / "broken.png") << "no image";
             return QString::fromStdString((folder / "broken.png").string());
         },
         QString("Unable to open '%1'.")
             .arg(QString::fromStdString((folder / "broken.png").string()))},
        {"target not .qbx",
         [&] {
             scan->bubbleViewFilePath = (folder / "project.xml").string();
             return picture("pano.png", 64, 32);
         },
         QString()},
        {"thumbnail cannot be removed",
         [&] {
             scan->bubbleViewFilePath = (folder / "v.qbx").string();
             // A directory with something in it now stands at the thumbnail's path, and a plain
             // filesystem remove fails on that. The view path has to be set first, because
             // thumbnail() is derived from it.
             fs::create_directories(thumbnail() / "locked");
             return picture("pano.png", 64, 32);
         },
         QString()},
        {"write fails",
         [&] {
             // The parent folder is not created, so the view cannot be opened for writing.
             scan->bubbleViewFilePath = (folder / "missing" / "v.qbx").string();
             return picture("pano.png", 64, 32);
         },
         QString()},
    };
    for (const Case& c : cases) {
        dialogs.shown.clear();
        dialogs.answerFile(c.prepare());
        // Noted after prepare() has run, since that may change the view path being asked about.
        const bool existedBefore = fs::exists(scan->bubbleViewFilePath);
        BubbleViewActions::importBubbleView(scan, nullptr, &display);
        ASSERT_EQ(dialogs.texts().size(), 1) << c.what;
        if (!c.warning.isEmpty()) {
            EXPECT_EQ(dialogs.texts()[0], c.warning) << c.what;
        }
        EXPECT_EQ(fs::exists(scan->bubbleViewFilePath), existedBefore) << c.what;
        // The list is not cleared between cases, so a reload in an earlier case would show up here
        // as well.
        EXPECT_TRUE(display.reloaded.empty()) << c.what;
    }
    // The project file that stood in as a target is untouched.
    EXPECT_FALSE(fs::exists(folder / "project.xml"));
}

TEST_F(BubbleViewActionsTest, LocateKeepsTheChosenPathAndSetsTheBubbleViewBesideIt) {
    document().setFilePath(QString::fromStdString((folder / "project.xml").string()));
    // The moved folder is not created here, so the chosen path has to be accepted without a file
    // behind it.
    const std::string chosen = (folder / "moved" / "G_0.kcl").string();
    dialogs.answerFile(QString::fromStdString(chosen));
    EXPECT_TRUE(BubbleViewActions::locateFile(scan));
    EXPECT_EQ(dialogs.shown[0].dir, QDir::current().absoluteFilePath("G_0.kcl"));
    EXPECT_EQ(scan->filePath, chosen);
    EXPECT_EQ(scan->bubbleViewFilePath, (folder / "moved" / "G_0.qbx").string());
    EXPECT_FALSE(Application::instance()->undoStack()->isClean());
    EXPECT_EQ(Application::instance()->settings()->value("Directories", "Project").toStdString(),
              (folder / "moved").string());
    // An empty answer is what a cancelled file dialog returns, and the scan then keeps the path
    // chosen before.
    dialogs.answerFile(QString());
    EXPECT_FALSE(BubbleViewActions::locateFile(scan));
    EXPECT_EQ(scan->filePath, chosen);
}

TEST_F(BubbleViewActionsTest, RecalculationWritesConvertedScansAndWarnsAboutFailures) {
    Application::instance()->settings()->set("Workspace", "SyntheticBubbleViewMinWidth", 64);
    // Both scans of the group get a cloud, which leaves the missing folder of the second one's
    // view path as its reason to fail.
    for (const auto& s : group->scans) writeCloud(s->filePath, 400);
    group->scans[1]->bubbleViewFilePath = (folder / "missing" / "G_1.qbx").string();
    auto raw = addGroup("Raw", {(folder / "raw.e57").string()});
    std::ofstream(thumbnail()) << "stale";
    // The good scan stands last, so a job going through the list in order must carry on past the
    // other two to reach it.
    BubbleViewActions::recalculate({raw->scans[0].get(), group->scans[1].get(), scan}, &display);
    EXPECT_TRUE(fs::exists(scan->bubbleViewFilePath));
    EXPECT_FALSE(fs::exists(thumbnail()));
    EXPECT_FALSE(fs::exists(folder / "raw.qbx"));
    EXPECT_EQ(display.reloaded, std::vector<TolvOmbrin::Scan*>{scan});
    ASSERT_EQ(dialogs.texts().size(), 1);
    EXPECT_EQ(dialogs.texts()[0],
              "Unable to recalculate one or more Bubble Views.\nPlease check the log for more "
              "information.");

    // A thumbnail that cannot be removed ends the job, and the user hears of it.
    dialogs.shown.clear();
    // The first job left the scan in this list, which would hide whether the second one reloads
    // it.
    display.reloaded.clear();
    // This works because the first job removed the stale thumbnail file: a directory cannot be
    // created where a file stands.
    fs::create_directories(thumbnail() / "locked");
    BubbleViewActions::recalculate({scan}, &display);
    ASSERT_EQ(dialogs.texts().size(), 1);
    EXPECT_TRUE(dialogs.texts()[0].contains("Unable to remove cached bubble view thumbnail file"));
    EXPECT_TRUE(display.reloaded.empty());
}

}  // namespace
