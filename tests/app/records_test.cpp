/*
 * Checks the default state of the project's records, how copies of the workspace data share their
 * objects, how the document's properties notify, and who owns the application's undo stack. Each
 * test builds its own records or document, but those that call testApplication work on an
 * application object that outlives them, so what they set there stays set.
 */
#include "app/workspace/workspacedata.h"
#include "app/workspace/workspacedocument.h"
#include "tests/app/signallog.h"
#include "tests/app/testapplication.h"

#include <QMetaProperty>
#include <QUndoStack>
#include <QVariant>

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(ProjectRecords, NewRecords) {
    auto c = std::make_shared<Constraint>();
    for (const auto& p : c->points) {
        EXPECT_EQ(p.owner, c.get());
        EXPECT_EQ(p.scan, nullptr);
        // NaN marks a position not yet set. It compares unequal even to itself, so isnan is needed
        // and an equality check would fail.
        EXPECT_TRUE(std::isnan(p.position.x()) && std::isnan(p.position.y()) &&
                    std::isnan(p.position.z()));
    }
    EXPECT_EQ(&c->point(RegistrationRole::MOVING), &c->points[1]);
    // COUNT is one past the last role, so the lookup must throw instead of indexing beyond the
    // points.
    EXPECT_THROW(c->point(RegistrationRole::COUNT), std::out_of_range);

    const AlignmentOperation a;
    EXPECT_EQ(a.type, 2);
    EXPECT_EQ(a.transform, TolvOmbrin::Scan::Transform::Identity());
    EXPECT_EQ(a.snapshots[0].scan, nullptr);
    EXPECT_EQ(a.snapshots[1].transform.row(3), Eigen::RowVector4d(0, 0, 0, 1));
    const MergeSplitOperation m;
    EXPECT_EQ(m.type, 1);
    EXPECT_TRUE(m.scansBefore.first.empty() && m.scansBefore.second.empty() &&
                m.scansAfter.first.empty() && m.scansAfter.second.empty());
    EXPECT_EQ(BatchOperation().type, 0);
    EXPECT_TRUE(BatchOperation().operations.empty());
}

TEST(ProjectRecords, WorkspaceDataCopiesShareObjects) {
    WorkspaceData a;
    a.groups.push_back(std::make_shared<TolvOmbrin::ScansGroup>("G"));
    a.constraints.push_back(std::make_shared<Constraint>());
    a.operations.push_back(std::make_shared<BatchOperation>());
    WorkspaceData b = a;
    // The copy duplicates the vectors but not what they point at: both hold the same group, while
    // clearing one vector leaves the other at size 1.
    EXPECT_EQ(b.groups[0], a.groups[0]);
    b.groups.clear();
    b.constraints.clear();
    b.operations.clear();
    EXPECT_EQ(a.groups.size(), 1u);
    EXPECT_EQ(a.constraints.size(), 1u);
    EXPECT_EQ(a.operations.size(), 1u);
}

TEST(ProjectRecords, VectorPropertiesAssignWithoutSignals) {
    testApplication();
    WorkspaceDocument doc;
    SignalLog log(doc);
    TolvOmbrin::GroupPtrVector groups{std::make_shared<TolvOmbrin::ScansGroup>("G")};
    EXPECT_TRUE(doc.setProperty("groups", QVariant::fromValue(groups)));
    EXPECT_EQ(doc.groups(), groups);
    EXPECT_EQ(doc.property("groups").value<TolvOmbrin::GroupPtrVector>(), groups);
    EXPECT_TRUE(QMetaType::type("GroupPtrVector") != QMetaType::UnknownType);
    // Assigning a vector property emits nothing.
    EXPECT_TRUE(log.entries.isEmpty()) << log.entries.join(", ").toStdString();
    // The plain properties notify.
    EXPECT_TRUE(doc.setProperty("accuracy", 0.5));
    EXPECT_EQ(doc.accuracy(), 0.5);
    // Reset goes through the property system and notifies like a write, so setting 0.5 and
    // resetting to 0.0 make the two log entries expected below.
    doc.metaObject()->property(doc.metaObject()->indexOfProperty("accuracy")).reset(&doc);
    EXPECT_EQ(doc.accuracy(), 0.0);
    EXPECT_EQ(log.entries.size(), 2) << log.entries.join(", ").toStdString();
}

// Owned services are deleted when replaced; the application hands out plain pointers.
TEST(ApplicationObject, OwnsItsServices) {
    Application& app = testApplication();
    EXPECT_EQ(Application::instance(), &app);
    EXPECT_EQ(app.mainWindow(), nullptr);
    EXPECT_EQ(app.pointCloudCache(), nullptr);

    auto* stack = new QUndoStack;
    bool deleted = false;
    QObject::connect(stack, &QObject::destroyed, [&] { deleted = true; });
    app.setUndoStack(stack);
    EXPECT_EQ(app.undoStack(), stack);
    // Replacing the stack deletes the first one inside this call, while the captured flag is still
    // in scope.
    app.setUndoStack(new QUndoStack);
    EXPECT_TRUE(deleted);
}

}  // namespace
