/*
 * Checks the tree model that shows the document's groups as top rows and their scans as child
 * rows. Cell contents are read from the document; once connectToDocument has run, the model also
 * turns the document's signals into row insertions, removals and data changes. Tests change the
 * document and then compare rows, parents, texts and signals. Renaming goes the other way, from
 * the model through the undo stack into the document. The last tests cover the variant that
 * disables listed entries and the picture cache shared by the rows.
 */
#include "app/application/application.h"
#include "app/workspace/workspacedocument.h"
#include "gui/scenetree/extendedgroupstreemodel.h"
#include "gui/scenetree/groupstreemodel.h"
#include "gui/scenetree/treeicons.h"
#include "tests/gui/scenetreefixtures.h"

#include <QAbstractItemModelTester>
#include <QPixmap>
#include <QSignalSpy>
#include <QUndoStack>

#include <gtest/gtest.h>

using namespace SceneTreeFixtures;

namespace {

class GroupsTreeModelTest : public ::testing::Test {
protected:
    void SetUp() override { resetServices(); }
    QUndoStack& stack() { return *Application::instance()->undoStack(); }
};

TEST_F(GroupsTreeModelTest, FollowsInsertionsAndRemovalsOfTheDocumentConsistently) {
    addGroup("A", 2);
    GroupsTreeModel model;
    model.connectToDocument();
    // Fatal mode aborts the run at the first inconsistent index, count or signal, so every later
    // document change is also checked between the assertions.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    EXPECT_EQ(model.rowCount(), 1);
    EXPECT_EQ(model.rowCount(model.index(0, 0)), 2);

    auto b = addGroup("B", 3);
    ASSERT_EQ(model.rowCount(), 2);
    EXPECT_EQ(model.rowCount(model.index(1, 0)), 3);
    // A scan row: three columns, no children.
    const QModelIndex scan = model.index(1, 0, model.index(1, 0));
    EXPECT_EQ(model.columnCount(scan), 3);
    EXPECT_EQ(model.rowCount(scan), 0);
    EXPECT_EQ(model.parent(scan), model.index(1, 0));

    // The arguments are the group row, then the scan row: B goes from three scans to two.
    document().removeScan(1, 0);
    EXPECT_EQ(model.rowCount(model.index(1, 0)), 2);
    auto extra = std::make_shared<TolvOmbrin::Scan>(nullptr, "/x/extra.kcl", 7);
    document().insertScan(0, 1, extra);
    // The label takes the scan's own number, 7, and not its row, 1.
    EXPECT_EQ(model.index(1, 0, model.index(0, 0)).data().toString(), "extra (Scan #7)");
    EXPECT_EQ(GroupsTreeModel::scanAt(model.index(1, 0, model.index(0, 0))), extra.get());
    // Groups inserted and removed before others move their rows: every scan still names
    // its own group's row as its parent.
    auto front = std::make_shared<TolvOmbrin::ScansGroup>("F");
    front->addScan(std::make_shared<TolvOmbrin::Scan>(front.get(), "/x/front.kcl", 0));
    // At 0 both A and B move down a row; at 1 only B does. A parent row remembered from before the
    // insertion would be wrong in either case.
    for (int at : {0, 1}) {
        SCOPED_TRACE(at);
        document().insertGroup(at, front);
        ASSERT_EQ(model.rowCount(), 3);
        for (int g = 0; g < 3; ++g) {
            const QModelIndex group = model.index(g, 0);
            for (int s = 0; s < model.rowCount(group); ++s)
                EXPECT_EQ(model.parent(model.index(s, 0, group)), group) << g << " " << s;
        }
        document().removeGroup(at);
        // With "F" gone, B is back in row 1, and its scans must follow it there as well.
        EXPECT_EQ(model.parent(model.index(0, 0, model.index(1, 0))), model.index(1, 0));
    }
    document().removeGroup(0);
    ASSERT_EQ(model.rowCount(), 1);
    EXPECT_EQ(GroupsTreeModel::groupAt(model.index(0, 0)), b.get());
    // B kept two of its three scans, so scan row 1 is its last; the group moved from row 1 to row
    // 0 when A left.
    EXPECT_EQ(model.parent(model.index(1, 0, model.index(0, 0))), model.index(0, 0));
    document().clear();
    EXPECT_EQ(model.rowCount(), 0);
}

// A window that follows the same document signal after the model (a registration window
// asking its scan selection what it shows) still reads the leaving rows.
TEST_F(GroupsTreeModelTest, LeavingRowsStayReadableUntilTheirRemovalEnds) {
    addGroup("A", 2);
    addGroup("B", 1);
    GroupsTreeModel model;
    // Connected before the lambdas below, and Qt calls slots in the order of their connection. The
    // lambdas therefore run when the model has already handled the signal.
    model.connectToDocument();
    QStringList seen;
    QObject::connect(&document(), &WorkspaceDocument::groupAboutToBeRemoved, &model, [&] {
        seen << model.index(0, 0).data().toString();
    });
    QObject::connect(&document(), &WorkspaceDocument::scanAboutToBeRemoved, &model, [&] {
        seen << model.index(0, 0, model.index(0, 0)).data().toString();
    });
    document().removeScan(0, 0);
    document().removeGroup(0);
    ASSERT_EQ(seen.size(), 2);
    // Row 0 must still read "A" here. A model that dropped the row as soon as the removal was
    // announced would already give "B".
    EXPECT_TRUE(seen[1].startsWith("A")) << seen[1].toStdString();
    EXPECT_EQ(model.rowCount(), 1);
    EXPECT_TRUE(model.index(0, 0).data().toString().startsWith("B"));
}

TEST_F(GroupsTreeModelTest, ShowsNamesCountsAndConversionStateOfEveryCell) {
    addGroup("Site", {"/d/north.e57", "/d/south.kcl"});
    addGroup("Empty", std::vector<std::string>{});
    addGroup("One", {"/d/a.b.KCL"});
    // Not connected: the document does not change after this, and the cells are read from it
    // directly.
    GroupsTreeModel model;
    const QModelIndex site = model.index(0, 0);
    struct Case {
        QModelIndex index;
        int role;
        QVariant expected;
    };
    // Column 0 holds the name and column 2 the conversion state. A scan counts as converted by its
    // .kcl ending in either case, so "Site" with one .e57 and one .kcl gives 1 out of 2. Only the
    // last ending is cut from the name: "a.b.KCL" shows as "a.b". An expected QVariant() means the
    // cell offers nothing for that role.
    const Case cases[] = {
        {site, Qt::DisplayRole, "Site [2 Scans]"},
        {site, Qt::EditRole, "Site"},
        {model.index(1, 0), Qt::DisplayRole, "Empty [0 Scans]"},
        {model.index(1, 2), Qt::ToolTipRole, "Converted 0 out of 0 Scan(s)"},
        {model.index(2, 0), Qt::DisplayRole, "One [1 Scan]"},
        {model.index(0, 2), Qt::ToolTipRole, "Converted 1 out of 2 Scan(s)"},
        {model.index(0, 1), Qt::DisplayRole, QVariant()},
        {model.index(0, 0, site), Qt::DisplayRole, "north (Scan #0)"},
        {model.index(0, 0, site), Qt::ToolTipRole, "/d/north.e57"},
        {model.index(0, 2, site), Qt::ToolTipRole, "Not converted"},
        {model.index(1, 2, site), Qt::ToolTipRole, "Converted"},
        {model.index(0, 0, model.index(2, 0)), Qt::DisplayRole, "a.b (Scan #0)"},
        {model.index(0, 2, model.index(2, 0)), Qt::ToolTipRole, "Converted"},
        {model.index(0, 1, site), Qt::ToolTipRole, QVariant()},
        {site, Qt::CheckStateRole, QVariant()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.index.data(c.role), c.expected)
            << c.index.row() << "," << c.index.column() << " role " << c.role;
    // Column 1 shows no text but carries the scan's address as a number under UserRole.
    const QVariant address = model.index(1, 1, site).data(Qt::UserRole);
    EXPECT_EQ(address.userType(), int(QMetaType::ULongLong));
    EXPECT_EQ(address.toULongLong(), qulonglong(uintptr_t(document().scan(0, 1).get())));
    EXPECT_EQ(model.headerData(0, Qt::Horizontal, Qt::DisplayRole), QVariant());
    // Only the name cell of a group can be edited; its state cell can just be selected.
    EXPECT_EQ(model.flags(site), Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemIsEnabled);
    EXPECT_EQ(model.flags(model.index(0, 2)), Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    EXPECT_EQ(model.flags(model.index(0, 0, site)),
              Qt::ItemIsSelectable | Qt::ItemNeverHasChildren | Qt::ItemIsEnabled);
}

TEST_F(GroupsTreeModelTest, ConvertingAScanChangesOnlyThatScansCells) {
    addGroup("G", {"/d/raw.e57"});
    GroupsTreeModel model;
    model.connectToDocument();
    // Stays valid through the path change, which neither adds nor removes rows.
    const QModelIndex scanRing = model.index(0, 2, model.index(0, 0));
    const QImage before = scanRing.data(Qt::DecorationRole).value<QPixmap>().toImage();
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    document().setScanFilePath(0, 0, "/d/Data/raw_0.kcl");
    // One signal for the name cell, whose text changes from "raw" to "raw_0", and one for the
    // ring. The group's own cells get none, as the valid parents below show.
    ASSERT_EQ(changed.count(), 2);
    EXPECT_EQ(changed[0][0].toModelIndex(), model.index(0, 0, model.index(0, 0)));
    EXPECT_EQ(changed[1][0].toModelIndex(), scanRing);
    for (const auto& signal : changed) EXPECT_TRUE(signal[0].toModelIndex().parent().isValid());
    EXPECT_EQ(scanRing.data(Qt::ToolTipRole), "Converted");
    const QImage after = scanRing.data(Qt::DecorationRole).value<QPixmap>().toImage();
    ASSERT_FALSE(after.isNull());
    // Grey ring before, orange after: a pixel on the ring tells them apart.
    const int side = after.width();
    EXPECT_EQ(QColor(before.pixel(side / 2, 3)).name(), "#828282");
    EXPECT_EQ(QColor(after.pixel(side / 2, 3)).name(), "#ea9101");
}

TEST_F(GroupsTreeModelTest, RenamingPushesOneUndoStepEvenForTheSameName) {
    addGroup("Site", 1);
    GroupsTreeModel model;
    model.connectToDocument();
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    EXPECT_TRUE(model.setData(model.index(0, 0), "Hill", Qt::EditRole));
    EXPECT_EQ(document().group(0)->name, "Hill");
    EXPECT_EQ(changed.count(), 1);
    // Writing the same name again is still accepted and pushes a second step. Each step's text
    // uses the name held before it, hence "Site" and then "Hill".
    EXPECT_TRUE(model.setData(model.index(0, 0), "Hill", Qt::EditRole));
    ASSERT_EQ(stack().count(), 2);
    EXPECT_EQ(stack().text(0), "Changed Site name");
    EXPECT_EQ(stack().text(1), "Changed Hill name");
    // The first undo goes from "Hill" to "Hill", the second back to "Site".
    stack().undo();
    stack().undo();
    EXPECT_EQ(model.index(0, 0).data(Qt::EditRole), "Site");
    // Roles the model does not write are refused.
    EXPECT_FALSE(model.setData(model.index(0, 0, model.index(0, 0)), "x", Qt::EditRole));
}

TEST_F(GroupsTreeModelTest, ExtendedModelDisablesListedGroupsWithAllTheirScans) {
    auto a = addGroup("A", 2);
    auto b = addGroup("B", 2);
    ExtendedGroupsTreeModel model;
    // The lists hold plain pointers; a and b keep the groups alive while the model compares
    // against them.
    model.disabledGroups = {a.get()};
    model.disabledScans = {b->scans[1].get()};
    const auto enabled = [&](const QModelIndex& i) {
        return bool(model.flags(i) & Qt::ItemIsEnabled);
    };
    EXPECT_FALSE(enabled(model.index(0, 0)));
    EXPECT_FALSE(enabled(model.index(0, 0, model.index(0, 0))));
    EXPECT_FALSE(enabled(model.index(1, 0, model.index(0, 0))));
    EXPECT_TRUE(enabled(model.index(1, 0)));
    EXPECT_TRUE(enabled(model.index(0, 0, model.index(1, 0))));
    // Only the listed scan of B is disabled; its group and its other scan stay enabled.
    EXPECT_FALSE(enabled(model.index(1, 0, model.index(1, 0))));
    // A listed group wins over an empty scan list.
    model.disabledScans.clear();
    EXPECT_FALSE(enabled(model.index(1, 0, model.index(0, 0))));
}

TEST_F(GroupsTreeModelTest, PicturesAreMadeOncePerLookNotOncePerCall) {
    // Even rows are .e57 and odd rows .kcl, so both ring colours occur throughout the list.
    std::vector<std::string> paths;
    for (int i = 0; i < 300; ++i)
        paths.push_back("/d/s" + std::to_string(i) + (i % 2 ? ".kcl" : ".e57"));
    addGroup("Big", paths);
    GroupsTreeModel model;
    const QModelIndex group = model.index(0, 0);
    // Draws each look once before counting: the group's ring, the grey one of row 0 and the orange
    // one of row 1.
    model.index(0, 2).data(Qt::DecorationRole);
    model.index(0, 2, group).data(Qt::DecorationRole);
    model.index(1, 2, group).data(Qt::DecorationRole);
    // Compared with itself later instead of with a fixed number, since pictures cached earlier may
    // be counted too.
    const int cached = TreeIcons::cachedPictureCount();
    std::set<qint64> keys;
    // 900 reads in all. Copies of one QPixmap share its cacheKey, so the set grows only when a
    // picture is made anew.
    for (int pass = 0; pass < 3; ++pass)
        for (int i = 0; i < 300; ++i)
            keys.insert(
                model.index(i, 2, group).data(Qt::DecorationRole).value<QPixmap>().cacheKey());
    model.index(0, 2).data(Qt::DecorationRole);
    EXPECT_EQ(TreeIcons::cachedPictureCount(), cached);
    EXPECT_EQ(keys.size(), 2u);  // one grey and one orange ring, shared by every row
}

}  // namespace
