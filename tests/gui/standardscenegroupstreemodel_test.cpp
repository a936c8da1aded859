/*
 * Ticks rows of a StandardSceneGroupsTreeModel and compares its cells with what a FakeDisplay
 * recorded: objects created, framings and scene refreshes. A test first fills the document with
 * groups, then builds a model on the display and sends ticks through check(), which sets the check
 * state role as a view would. Loading happens inside that call, so clouds must be on disk and
 * dialog answers queued beforehand. Work left to the event loop is drained with runDeferred()
 * before its effect is read. Document, undo stack and settings are shared through the application,
 * so the fixture resets services before each test.
 */
#include "app/application/application.h"
#include "app/settings/settings.h"
#include "app/workspace/workspacedocument.h"
#include "gui/scenetree/groupstructureactions.h"
#include "gui/scenetree/standardscenegroupstreemodel.h"
#include "tests/gui/scenetreefixtures.h"
#include "tests/support/fifo.h"  // makeFifo, makeSocketFile
#include "tests/support/logcapture.h"
#include "tests/support/recordingdialogs.h"
#include "tests/support/scratchfiles.h"

#include <QCoreApplication>
#include <QPixmap>
#include <QSignalSpy>
#include <QStringList>
#include <QUndoStack>

#include <gtest/gtest.h>

#include <vector>

using namespace SceneTreeFixtures;

namespace {

// The tests keep their model as a local variable, so it is destroyed before the fixture's members
// and its pointer to the display stays valid for its whole life.
class SceneGroupsTreeModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Comes before any group is added: the tests address rows from 0 and would pick the wrong
        // group if one were left in the document.
        resetServices();
        folder = TolvTest::scratchFolder("scenetreemodel");
    }
    // A group of n scans whose clouds exist on disk.
    std::shared_ptr<TolvOmbrin::ScansGroup> addShownGroup(const std::string& name, int n) {
        auto group = addGroup(name, n, folder.string());
        // Ticking a scan loads the cloud from this path, so a missing file would bring up the
        // locate question instead of a render object.
        for (const auto& scan : group->scans) writeCloud(scan->filePath, 50);
        return group;
    }
    static void runDeferred() {
        // Outside a running event loop processEvents() leaves objects given to deleteLater()
        // waiting, so their events are sent explicitly first.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
    // Passes on what setData() returns, which the tests use to tell a tick that took effect from
    // one that did not, such as a cloud that failed to load.
    bool check(StandardSceneGroupsTreeModel& model, const QModelIndex& index, bool on) {
        return model.setData(index, int(on ? Qt::Checked : Qt::Unchecked), Qt::CheckStateRole);
    }

    std::filesystem::path folder;
    FakeDisplay display;
    TolvTest::RecordingDialogs dialogs;  // a box nobody answers would hang the test
};

TEST_F(SceneGroupsTreeModelTest, CheckingScansCreatesThemInPaletteOrderAndFramesTheViewOnce) {
    auto group = addShownGroup("G", 3);
    StandardSceneGroupsTreeModel model(&display);
    model.connectToDocument();
    const QModelIndex parent = model.index(0, 0);
    // The counter is static and carries on from model to model, so colours are worked out from its
    // value here. With start = 19 the three scans get palette entries 19, 0 and 1.
    const uint64_t start = StandardSceneGroupsTreeModel::scanColourCounter();

    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    EXPECT_TRUE(check(model, model.index(0, 0, parent), true));
    EXPECT_TRUE(check(model, model.index(1, 0, parent), true));
    ASSERT_EQ(display.created.size(), 2u) << dialogs.texts().join("|").toStdString();
    runDeferred();
    // Framed once, on a later pass of the event loop (the second load already ran one).
    EXPECT_EQ(display.framings, 1);
    EXPECT_TRUE(check(model, model.index(2, 0, parent), true));
    runDeferred();
    EXPECT_EQ(display.framings, 1);  // the view is no longer clean

    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(display.objects.at(group->scans[size_t(i)].get()).uniform,
                  StandardSceneGroupsTreeModel::paletteColour(int((start + uint64_t(i)) % 20)));
    EXPECT_EQ(StandardSceneGroupsTreeModel::paletteColour(0).name(), "#f3c300");
    EXPECT_EQ(StandardSceneGroupsTreeModel::paletteColour(1).name(), "#875692");
    EXPECT_EQ(StandardSceneGroupsTreeModel::paletteColour(2).name(), "#f38400");
    // The palette has a period of twenty: 20 % 20 = 0, the same colour as the first.
    EXPECT_EQ(StandardSceneGroupsTreeModel::paletteColour(20).name(), "#f3c300");
    // One step for each object created.
    EXPECT_EQ(StandardSceneGroupsTreeModel::scanColourCounter(), start + 3);
    // Each check tells the group row and then the scan row.
    ASSERT_GE(changed.count(), 2);
    EXPECT_EQ(changed[0][0].toModelIndex(), parent);
    EXPECT_EQ(changed[1][0].toModelIndex(), model.index(0, 0, parent));
    EXPECT_EQ(parent.data(Qt::CheckStateRole).toInt(), int(Qt::Checked));

    // Hiding keeps the object; showing it again loads nothing.
    EXPECT_TRUE(check(model, model.index(0, 0, parent), false));
    // at() throws for a missing key, so this line also proves that hiding did not drop the object.
    EXPECT_FALSE(display.objects.at(group->scans[0].get()).visible);
    // Two of the three scans are still visible, hence neither checked nor unchecked.
    EXPECT_EQ(parent.data(Qt::CheckStateRole).toInt(), int(Qt::PartiallyChecked));
    EXPECT_TRUE(check(model, model.index(0, 0, parent), true));
    // Still the three objects from the first ticks.
    EXPECT_EQ(display.created.size(), 3u);
}

// Converting and loading a scan take a while: its tick and what is under way show before
// the work starts, and the row reads as before once the scan is shown.
TEST_F(SceneGroupsTreeModelTest, ATickShowsAtOnceWithTheScanMarkedUntilItIsShown) {
    auto group = addShownGroup("G", 2);
    StandardSceneGroupsTreeModel model(&display);
    model.connectToDocument();
    const QModelIndex parent = model.index(0, 0);
    const QString label = model.index(0, 0, parent).data().toString();

    // What the model reported at the moment of a notice. It has to be captured inside the signal,
    // because when setData() returns the load is over and the label is back to normal.
    struct Seen {
        size_t created;
        int check;
        QString label;
    };
    std::vector<Seen> seen;
    QObject::connect(&model, &QAbstractItemModel::dataChanged, [&](const QModelIndex& cell) {
        // Notices for the group row and for the other scan are skipped; sibling(0, 0) then reads
        // the label whichever column was announced.
        if (cell.parent() != parent || cell.row() != 0) return;
        seen.push_back({display.created.size(), cell.data(Qt::CheckStateRole).toInt(),
                        cell.sibling(0, 0).data().toString()});
    });
    ASSERT_TRUE(check(model, model.index(0, 0, parent), true));
    ASSERT_EQ(display.created.size(), 1u);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front().created, 0u);  // told before the scan was loaded
    EXPECT_EQ(seen.front().check, int(Qt::Checked));
    EXPECT_EQ(seen.front().label, label + " (loading...)");
    EXPECT_EQ(model.index(0, 0, parent).data().toString(), label);
    EXPECT_EQ(model.index(0, 0, parent).data(Qt::CheckStateRole).toInt(), int(Qt::Checked));

    // A whole group: every scan to come reads as checked before the first one loads.
    check(model, model.index(0, 0, parent), false);
    seen.clear();
    // Qt::CheckState runs from 0 to 2, so -1 can stand for "nothing heard yet" and the lambda
    // records the first scan notice alone.
    int secondAtFirstNotice = -1;
    QObject::connect(&model, &QAbstractItemModel::dataChanged, [&](const QModelIndex& cell) {
        if (secondAtFirstNotice < 0 && cell.parent() == parent)
            secondAtFirstNotice = model.index(1, 0, parent).data(Qt::CheckStateRole).toInt();
    });
    ASSERT_TRUE(check(model, parent, true));
    EXPECT_EQ(secondAtFirstNotice, int(Qt::Checked));
    // The first scan was only hidden and kept its object, so ticking the group adds one object: 1
    // + 1 = 2.
    EXPECT_EQ(display.created.size(), 2u);
    EXPECT_EQ(model.index(1, 0, parent).data().toString().contains("loading"), false);
}

// The main scene drops a scan's object when the document takes the scan out (its follow-up
// hears of it after the tree). A scan that only moves, by a merge, Explode, automatic
// registration or an undo, comes back shown or hidden as the user had it.
TEST_F(SceneGroupsTreeModelTest, MovedScansStayShownOrHiddenAsTheUserHadThem) {
    addShownGroup("A", 1);
    addShownGroup("B", 1);
    addShownGroup("C", 1);
    StandardSceneGroupsTreeModel model(&display);
    model.connectToDocument();
    using D = WorkspaceDocument;
    // Connected after connectToDocument() on purpose: slots run in the order they were connected,
    // so the tree hears of the removal while the scan's object still exists.
    QObject::connect(&document(), &D::scanAboutToBeRemoved, &model,
                     [this](int, int, TolvOmbrin::Scan* scan) { display.objects.erase(scan); });
    // A group that leaves takes its scans along, so the objects of all of them go here.
    QObject::connect(&document(), &D::groupAboutToBeRemoved, &model,
                     [this](int, TolvOmbrin::ScansGroup* group) {
                         for (const auto& scan : group->scans) display.objects.erase(scan.get());
                     });
    // Names of the visible scans, such as "A_0.kcl" from a path ending in "/A_0.kcl". They are
    // sorted because merging and exploding may change the order of groups, which does not matter
    // here.
    const auto shown = [this] {
        QStringList names;
        for (const auto& group : document().groups())
            for (const auto& scan : group->scans)
                if (display.isScanVisible(scan.get()))
                    names << QString::fromStdString(scan->filePath).section('/', -1);
        names.sort();
        return names.join(' ');
    };
    // A and B shown, C shown and then hidden again.
    for (int g : {0, 1, 2}) check(model, model.index(0, 0, model.index(g, 0)), true);
    // C now has an object that is hidden. After a move it must not come back shown just because it
    // was loaded once.
    check(model, model.index(0, 0, model.index(2, 0)), false);
    // Drains what the ticks left in the event queue, so later changes come from the merge alone.
    runDeferred();
    const QString expected = QStringLiteral("A_0.kcl B_0.kcl");
    ASSERT_EQ(shown(), expected);

    GroupStructureActions::mergeGroups({0, 1, 2});
    runDeferred();
    ASSERT_EQ(document().groupCount(), 1);
    EXPECT_EQ(shown(), expected) << "after the merge";

    Application::instance()->undoStack()->undo();
    runDeferred();
    ASSERT_EQ(document().groupCount(), 3);
    EXPECT_EQ(shown(), expected) << "after its undo";

    // The redo puts all three scans back into group 0, which Explode then splits into three groups
    // of one. No events are processed between the two, so visibility has to survive two moves in a
    // row.
    Application::instance()->undoStack()->redo();
    GroupStructureActions::explodeGroup(0);
    runDeferred();
    ASSERT_EQ(document().groupCount(), 3);
    EXPECT_EQ(shown(), expected) << "after Explode";
}

// The model is not connected to the document here; both groups exist before it is built and the
// document does not change afterwards.
TEST_F(SceneGroupsTreeModelTest, GroupCheckStateSummarisesItsScans) {
    auto group = addShownGroup("G", 2);
    addGroup("Empty", 0);
    StandardSceneGroupsTreeModel model(&display);
    const QModelIndex g = model.index(0, 0);
    EXPECT_EQ(g.data(Qt::CheckStateRole).toInt(), int(Qt::Unchecked));
    // With no scan that could be hidden, an empty group reads as checked.
    EXPECT_EQ(model.index(1, 0).data(Qt::CheckStateRole).toInt(), int(Qt::Checked));
    check(model, model.index(1, 0, g), true);
    EXPECT_EQ(g.data(Qt::CheckStateRole).toInt(), int(Qt::PartiallyChecked));
    EXPECT_TRUE(model.flags(g) & Qt::ItemIsUserCheckable);
    EXPECT_FALSE(model.flags(model.index(0, 1)) & Qt::ItemIsUserCheckable);
    // An invalid value, not Qt::Unchecked: a view draws a box for any valid check state, and only
    // column 0 should have one.
    EXPECT_EQ(model.index(0, 1).data(Qt::CheckStateRole), QVariant());
}

// Refreshing after each scan would give 50 refreshes, so the model has to hold the scene back
// until the whole group is done.
TEST_F(SceneGroupsTreeModelTest, CheckingAGroupOfFiftyScansRefreshesTheSceneOnce) {
    addShownGroup("G", 50);
    StandardSceneGroupsTreeModel model(&display);
    EXPECT_TRUE(check(model, model.index(0, 0), true));
    EXPECT_EQ(display.created.size(), 50u);
    EXPECT_EQ(display.scene.refreshes, 1);
    // Blocks on the scene are nested by count; back at 0, each one was released.
    EXPECT_EQ(display.scene.blockCount, 0);
    EXPECT_TRUE(check(model, model.index(0, 0), false));
    // The count is cumulative: one refresh for showing the group and one for hiding it.
    EXPECT_EQ(display.scene.refreshes, 2);
    EXPECT_EQ(model.index(0, 0).data(Qt::CheckStateRole).toInt(), int(Qt::Unchecked));
}

TEST_F(SceneGroupsTreeModelTest, UncheckingAScanNeverShownCreatesNothingButStillNotifies) {
    addShownGroup("G", 1);
    StandardSceneGroupsTreeModel model(&display);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    // There is no object to hide, so the call reports false.
    EXPECT_FALSE(check(model, model.index(0, 0, model.index(0, 0)), false));
    EXPECT_TRUE(display.created.empty());
    // One notice for the group row and one for the scan row, so a view reads both boxes again.
    EXPECT_EQ(changed.count(), 2);
    // Without a scene nothing happens at all.
    display.sceneExists = false;
    EXPECT_FALSE(check(model, model.index(0, 0, model.index(0, 0)), true));
    EXPECT_TRUE(display.created.empty());
}

TEST_F(SceneGroupsTreeModelTest, AMovedCloudIsLocatedAndShownWithItsPathKeptAsChosen) {
    // The "gone" folder is never created, so the stored path cannot be opened.
    auto group = addGroup("G", {(folder / "gone" / "scan1.kcl").string()});
    const std::filesystem::path moved = folder / "moved" / "scan1.kcl";
    std::filesystem::create_directories(moved.parent_path());
    writeCloud(moved, 40);
    // The project needs a file path because the autosave checked below is expected in the same
    // folder.
    document().setFilePath(QString::fromStdString((folder / "project.xml").string()));
    StandardSceneGroupsTreeModel model(&display);
    model.connectToDocument();

    // Answers are queued before the tick because the boxes open inside setData(): first the
    // question, then the file dialog.
    dialogs.answer(QMessageBox::Yes);
    dialogs.answerFile(QString::fromStdString(moved.string()));
    EXPECT_TRUE(check(model, model.index(0, 0, model.index(0, 0)), true));
    ASSERT_EQ(dialogs.shown.size(), 2u);
    EXPECT_EQ(dialogs.shown[0].text, "Could not find 'scan1.kcl'.\nDo you want to locate it now?");
    EXPECT_EQ(dialogs.shown[1].title, "Locate 'scan1.kcl'");
    EXPECT_EQ(dialogs.shown[1].filter, "Tolvek Point Cloud (*.kcl)");
    const TolvOmbrin::Scan* scan = group->scans[0].get();
    EXPECT_EQ(scan->filePath, moved.string());
    // The bubble view's path follows the cloud's: same folder and base name, with .qbx for .kcl.
    EXPECT_EQ(scan->bubbleViewFilePath, (folder / "moved" / "scan1.qbx").string());
    EXPECT_EQ(display.created.size(), 1u);
    // Locating the file changes the project, so it leaves the undo stack modified.
    EXPECT_FALSE(Application::instance()->undoStack()->isClean());
    EXPECT_TRUE(std::filesystem::exists(folder / "~autosave.xml"));
    // The folder of the chosen file is remembered, not the folder of the project file.
    EXPECT_EQ(Application::instance()->settings()->value("Directories", "Project").toStdString(),
              moved.parent_path().string());
    // Checked again later: no question, the path opens.
    check(model, model.index(0, 0, model.index(0, 0)), false);
    EXPECT_TRUE(check(model, model.index(0, 0, model.index(0, 0)), true));
    EXPECT_EQ(dialogs.shown.size(), 2u);
}

TEST_F(SceneGroupsTreeModelTest, DecliningToLocateOrAnUnreadableCloudChangesNothing) {
    auto group = addGroup("G", {(folder / "gone.kcl").string(), (folder / "bad.kcl").string()});
    {
        // The enclosing braces close the stream, so the text is on disk before the model reads the
        // file.
        std::ofstream bad(folder / "bad.kcl");
        bad << "not a cloud";
    }
    StandardSceneGroupsTreeModel model(&display);
    // One answer is enough: the missing file asks a question, while the unreadable one only
    // reports its failure.
    dialogs.answer(QMessageBox::No);
    EXPECT_FALSE(check(model, model.index(0, 0, model.index(0, 0)), true));
    EXPECT_EQ(group->scans[0]->filePath, (folder / "gone.kcl").string());
    EXPECT_FALSE(check(model, model.index(1, 0, model.index(0, 0)), true));
    // One box for each scan, the locate question first and the loading failure second.
    ASSERT_EQ(dialogs.shown.size(), 2u);
    EXPECT_EQ(dialogs.shown[1].title, "Loading Failed");
    EXPECT_TRUE(dialogs.shown[1].text.startsWith("Unable to load '"));
    EXPECT_TRUE(display.created.empty());
}

// A FIFO, a socket or a folder where a scan's ".kcl" should be: there is a file, so the user
// is not asked to locate one; the box and the log say what is there.
TEST_F(SceneGroupsTreeModelTest, ASpecialFileAtTheCloudsPathIsNamedNotOfferedForLocating) {
    const std::filesystem::path data = folder / "Data";
    // Also creates Data itself, which must exist before the FIFO and the socket can be made in it.
    std::filesystem::create_directories(data / "folder.kcl");
    ASSERT_TRUE(TolvTest::makeFifo((data / "fifo.kcl").string()));
    ASSERT_TRUE(TolvTest::makeSocketFile((data / "sock.kcl").string()));
    const struct {
        const char* name;
        const char* kind;
    } cases[] = {{"fifo.kcl", "a FIFO"}, {"sock.kcl", "a socket"}, {"folder.kcl", "a folder"}};
    std::vector<std::string> paths;
    // Taken from the table in order, so row i of the group is cases[i].
    for (const auto& c : cases) paths.push_back((data / c.name).string());
    addGroup("G", paths);
    StandardSceneGroupsTreeModel model(&display);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(cases[i].name);
        // The list of boxes and the log start afresh for each kind, so the counts of 1 below
        // belong to this file alone.
        dialogs.shown.clear();
        TolvTest::LogCapture log;
        // An ordinary open of a FIFO for reading waits for a writer, and none comes here, so the
        // kind of file has to be found out before it is opened.
        EXPECT_FALSE(check(model, model.index(i, 0, model.index(0, 0)), true));
        ASSERT_EQ(dialogs.shown.size(), 1u) << dialogs.texts().join("|").toStdString();
        EXPECT_EQ(dialogs.shown[0].title, "Loading Failed");
        const std::string what = "'" + paths[size_t(i)] + "' is " + cases[i].kind +
                                 ", not a regular file";
        EXPECT_EQ(log.count(1, "Exception occurred: " + what + "."), 1) << log.text();
    }
    EXPECT_TRUE(display.created.empty());
}

TEST_F(SceneGroupsTreeModelTest, ScannerIconFollowsTheColouringOfTheRenderObject) {
    auto group = addShownGroup("G", 1);
    StandardSceneGroupsTreeModel model(&display);
    const QModelIndex icon = model.index(0, 1, model.index(0, 0));
    // Without a render object the cell holds a fully transparent colour instead of a pixmap, and
    // there is nothing to store a new colour in.
    EXPECT_EQ(icon.data(Qt::DecorationRole).value<QColor>(), QColor(0, 0, 0, 0));
    EXPECT_FALSE(model.setData(icon, QColor(Qt::red), Qt::DecorationRole));
    check(model, model.index(0, 0, model.index(0, 0)), true);
    const QPixmap jet = icon.data(Qt::DecorationRole).value<QPixmap>();
    ASSERT_FALSE(jet.isNull());
    // A colour set in default colouring is stored but not drawn.
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    EXPECT_TRUE(model.setData(icon, QColor(Qt::red), Qt::DecorationRole));
    EXPECT_EQ(changed.count(), 2);
    EXPECT_EQ(display.objects.at(group->scans[0].get()).uniform, QColor(Qt::red));
    // Equal cache keys mean the same pixmap is handed out, so the stored red did not lead to a new
    // drawing.
    EXPECT_EQ(icon.data(Qt::DecorationRole).value<QPixmap>().cacheKey(), jet.cacheKey());
    // Set behind the model's back, so the next data() call has to look up the colouring afresh.
    display.objects.at(group->scans[0].get()).colourMode = SceneTreeDisplay::Uniform;
    const QImage red = icon.data(Qt::DecorationRole).value<QPixmap>().toImage();
    // Where the coloured part of the icon lies is left open: one pixel of exact red anywhere is
    // enough, and blended edge pixels do not count.
    bool anyRed = false;
    for (int y = 0; y < red.height(); ++y)
        for (int x = 0; x < red.width(); ++x)
            anyRed = anyRed || red.pixelColor(x, y) == QColor(Qt::red);
    EXPECT_TRUE(anyRed);
}

}  // namespace
