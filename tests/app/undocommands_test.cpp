/*
 * Exercises the undo commands against a small project, through the undo stack as well as by
 * constructing them alone. Pushing a command runs its redo() at once, so each test pushes, looks
 * at the document, undoes and looks again. The commands take indexes and no document, and they act
 * on the document of the shared test Application, which is replaced before every test. Where the
 * order of notifications matters, a SignalLog is attached after the setup, so it holds only what
 * the commands caused.
 */
#include "app/commands/applytransformtogroupcommand.h"
#include "app/commands/insertconstraintcommand.h"
#include "app/commands/insertgroupcommand.h"
#include "app/commands/insertoperationcommand.h"
#include "app/commands/insertscancommand.h"
#include "app/commands/removeconstraintcommand.h"
#include "app/commands/removegroupcommand.h"
#include "app/commands/removescancommand.h"
#include "app/commands/setaccuracycommand.h"
#include "app/commands/setconstraintpointcommand.h"
#include "app/commands/setconstraintpointpositioncommand.h"
#include "app/commands/setgroupnamecommand.h"
#include "app/commands/setscantransformcommand.h"
#include "app/commands/setunitofmeasurementcommand.h"
#include "app/workspace/workspacedocument.h"
#include "tests/app/signallog.h"
#include "tests/app/testapplication.h"

#include <QUndoStack>

#include <Eigen/Geometry>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

namespace {

using Transform = TolvOmbrin::Scan::Transform;

// A document with groups "Hall" (three scans) and "Yard" (one scan) and one constraint.
class UndoCommands : public ::testing::Test {
protected:
    // The reset comes first because it also installs a new undo stack; a stack pointer fetched
    // before it would belong to the previous test.
    void SetUp() override {
        doc = &resetTestDocument();
        stack = testApplication().undoStack();
        hall = std::make_shared<TolvOmbrin::ScansGroup>("Hall");
        // Each scan gets its position as its index, so "Hall" holds the scans 0, 1 and 2.
        for (int i = 0; i < 3; ++i)
            hall->addScan(std::make_shared<TolvOmbrin::Scan>(nullptr, "h.kcl", i));
        yard = std::make_shared<TolvOmbrin::ScansGroup>("Yard");
        yard->addScan(std::make_shared<TolvOmbrin::Scan>(nullptr, "y.kcl", 0));
        doc->insertGroup(0, hall);
        doc->insertGroup(1, yard);
        doc->insertConstraint(0, std::make_shared<Constraint>());
    }

    WorkspaceDocument* doc = nullptr;
    QUndoStack* stack = nullptr;
    // The fixture shares ownership of both groups, so a test can still look at them after a
    // command has taken them out of the document.
    std::shared_ptr<TolvOmbrin::ScansGroup> hall, yard;
};

// Nothing is pushed here: text and id are ready once the constructor is done, and the document
// stays as SetUp() left it. That is why every case can use the names "Hall" and "Yard". An id of
// -1 tells QUndoStack never to merge the command; 1000 and 1001 differ so that accuracy and unit
// edits stay apart.
TEST_F(UndoCommands, TextsAndMergeIds) {
    const Eigen::Vector3d p(1, 2, 3);
    struct Case {
        std::unique_ptr<QUndoCommand> command;
        QString text;
        int id;
    };
    // The insert commands for constraint 3 and operation 4 are built although the document has one
    // constraint and no operation. Their constructors only put the number into the text.
    Case cases[] = {
        {std::make_unique<ApplyTransformToGroupCommand>(1, Transform::Identity()),
         "Applied transform to Yard", -1},
        {std::make_unique<InsertConstraintCommand>(3, std::make_shared<Constraint>()),
         "Inserted Constraint #3", -1},
        {std::make_unique<RemoveConstraintCommand>(0), "Removed Constraint #0", -1},
        {std::make_unique<InsertGroupCommand>(2, std::make_shared<TolvOmbrin::ScansGroup>("New"),
                                              nullptr),
         "Inserted New", -1},
        {std::make_unique<RemoveGroupCommand>(0), "Removed Hall", -1},
        {std::make_unique<InsertOperationCommand>(4, std::make_shared<BatchOperation>()),
         "Inserted Operation #4", -1},
        {std::make_unique<InsertScanCommand>(0, 2, std::make_shared<TolvOmbrin::Scan>()),
         "Inserted Scan #2 in Hall", -1},
        {std::make_unique<RemoveScanCommand>(0, 1), "Removed Scan #1 from Hall", -1},
        {std::make_unique<SetAccuracyCommand>(0.5), "Changed accuracy", 1000},
        {std::make_unique<SetUnitOfMeasurementCommand>("in"), "Changed unit of measurement", 1001},
        {std::make_unique<SetGroupNameCommand>(1, "Garden"), "Changed Yard name", -1},
        {std::make_unique<SetConstraintPointCommand>(0, RegistrationRole::FIXED, nullptr, p),
         "Changed Constraint #0 [fixed point]", -1},
        {std::make_unique<SetConstraintPointCommand>(0, RegistrationRole::MOVING, nullptr, p),
         "Changed Constraint #0 [moving point]", -1},
        {std::make_unique<SetConstraintPointPositionCommand>(0, RegistrationRole::FIXED, p),
         "Changed Constraint #0 position [fixed point]", -1},
        {std::make_unique<SetConstraintPointPositionCommand>(0, RegistrationRole::MOVING, p),
         "Changed Constraint #0 position [moving point]", -1},
        {std::make_unique<SetScanTransformCommand>(0, 2, Transform::Identity()),
         "Changed Hall - Scan #2 transform", -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.command->text(), c.text);
        EXPECT_EQ(c.command->id(), c.id) << c.text.toStdString();
    }
}

TEST_F(UndoCommands, BadPositionsThrowFromTheConstructor) {
    // Only std::out_of_range is turned into text. Another exception type passes through and fails
    // the test, and a constructor that does not throw yields "no exception".
    auto message = [](const std::function<void()>& make) -> std::string {
        try {
            make();
        } catch (const std::out_of_range& e) {
            return e.what();
        }
        return "no exception";
    };
    // The message is compared word for word and is the same for groups, scans and constraints, for
    // a negative index as well as for one past the end. "Hall" has scans 0 to 2, so 3 is the first
    // bad scan position.
    const std::string vector = "invalid vector<T> subscript";
    EXPECT_EQ(message([] { SetScanTransformCommand(0, 3, Transform::Identity()); }), vector);
    EXPECT_EQ(message([] { RemoveScanCommand(2, 0); }), vector);
    EXPECT_EQ(message([] { RemoveGroupCommand(-1); }), vector);
    EXPECT_EQ(message([] { RemoveConstraintCommand(1); }), vector);
    EXPECT_EQ(message([] { SetGroupNameCommand(2, "x"); }), vector);
    EXPECT_EQ(message([] { ApplyTransformToGroupCommand(5, Transform::Identity()); }), vector);
    EXPECT_EQ(message([] { InsertScanCommand(2, 0, nullptr); }), vector);
    EXPECT_EQ(message([] {
                  SetConstraintPointCommand(4, RegistrationRole::MOVING, nullptr,
                                            Eigen::Vector3d::Zero());
              }),
              vector);
    // Constraint 0 exists here, so the lookup gets as far as the role. There are two points per
    // constraint, and role 2 is one past them, which gives the array message.
    EXPECT_EQ(message([] {
                  SetConstraintPointCommand(0, static_cast<RegistrationRole>(2), nullptr,
                                            Eigen::Vector3d::Zero());
              }),
              "invalid array<T, N> subscript");
    // The constructors throw before a command could reach the stack, so a bad position leaves no
    // step to undo.
    EXPECT_EQ(stack->count(), 0);
}

TEST_F(UndoCommands, InsertAndRemoveScanSignalAndKeepTheObject) {
    SignalLog log(*doc);
    auto scan = std::make_shared<TolvOmbrin::Scan>(nullptr, "new.kcl", 9);
    stack->push(new InsertScanCommand(0, 2, scan));
    EXPECT_EQ(hall->scans[2], scan);
    // The owner pointer follows membership: it is set when the scan enters the group and is null
    // again after the undo.
    EXPECT_EQ(scan->owner, hall.get());
    stack->undo();
    EXPECT_EQ(hall->scans.size(), 3u);
    EXPECT_EQ(scan->owner, nullptr);
    // Undoing an insertion sends the same signals as an ordinary removal at that position.
    EXPECT_EQ(log.entries, QStringList({"scanAboutToBeInserted(0,2)", "scanInserted(0,2)",
                                        "scanAboutToBeRemoved(0,2)", "scanRemoved(0,2)"}));

    TolvOmbrin::ScansGroup* raw = yard.get();
    std::weak_ptr<TolvOmbrin::ScansGroup> weak = yard;
    // Gives up the fixture's own reference. Otherwise the group would survive the removal anyway,
    // and the check below would prove nothing about the command. The raw pointer serves only to
    // compare identity after the undo.
    yard.reset();
    stack->push(new RemoveGroupCommand(1));
    EXPECT_EQ(doc->groupCount(), 1);
    EXPECT_FALSE(weak.expired());  // the command keeps the removed group alive
    stack->undo();
    EXPECT_EQ(doc->group(1).get(), raw);
}

TEST_F(UndoCommands, AccuracyAndUnitEditsMergeIntoOneStep) {
    doc->setAccuracy(0.005);
    // Each push carries the same id as the command on top, so the stack folds it into that one.
    // The merged step keeps the oldest previous value and the newest new one: undo goes from 0.03
    // straight to 0.005, and redo goes straight to 0.03.
    for (double a : {0.01, 0.02, 0.03}) stack->push(new SetAccuracyCommand(a));
    EXPECT_EQ(stack->count(), 1);
    EXPECT_EQ(doc->accuracy(), 0.03);
    stack->undo();
    EXPECT_EQ(doc->accuracy(), 0.005);
    stack->redo();
    EXPECT_EQ(doc->accuracy(), 0.03);

    // A unit edit does not merge into an accuracy edit, but unit edits merge together.
    stack->push(new SetUnitOfMeasurementCommand("cm"));
    stack->push(new SetUnitOfMeasurementCommand("in"));
    // This edit has the id of the first step, but the unit step lies between them, and only
    // neighbours can merge. The stack now holds accuracy 0.03, unit "in" and accuracy 0.5.
    stack->push(new SetAccuracyCommand(0.5));
    EXPECT_EQ(stack->count(), 3);
    stack->undo();
    stack->undo();
    // The second undo passes over "cm", because both unit edits are one step.
    EXPECT_EQ(doc->unitOfMeasurement(), "");
    EXPECT_EQ(doc->accuracy(), 0.03);

    // Not across the clean mark.
    stack->clear();
    stack->push(new SetAccuracyCommand(1.0));
    // QUndoStack does not merge into the command at the clean state; if it did, the saved state
    // could no longer be reached by undo.
    stack->setClean();
    stack->push(new SetAccuracyCommand(2.0));
    EXPECT_EQ(stack->count(), 2);
}

TEST_F(UndoCommands, TransformUndoRestoresScaleAndShear) {
    Transform before[3];
    for (int i = 0; i < 3; ++i) {
        Transform t = Transform::Identity();
        t.block<3, 1>(0, 3) = Eigen::Vector3d(i, 2.0 * i, -3.0);
        doc->setScanTransform(0, i, t);
        before[i] = t;
    }
    Transform m = Transform::Identity();
    // The block is not a pure rotation, so its transpose is not its inverse; an undo that relied
    // on that would miss the old transforms.
    m.topLeftCorner<3, 3>() << 0, -2, 0, 2, 0, 0.5, 0, 0, 2;  // rotation, scale 2 and shear
    m.block<3, 1>(0, 3) = Eigen::Vector3d(10, -20, 30);
    stack->push(new ApplyTransformToGroupCommand(0, m));
    // The group transform is applied from the left. For scan 1 at (1, 2, -3) the new position is
    // (-4 + 10, 2 - 1.5 - 20, -6 + 30) = (6, -19.5, 24).
    EXPECT_TRUE(hall->scans[1]->transform.isApprox(m * before[1], 1e-15));
    stack->undo();
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(hall->scans[i]->transform.isApprox(before[i], 1e-12));
        // The last row is compared exactly, since rounding there would make the matrix cease to be
        // affine.
        EXPECT_EQ(hall->scans[i]->transform.row(3), Eigen::RowVector4d(0, 0, 0, 1));
    }

    // Within 1e-12 of identity: neither redo nor undo touches the scans.
    SignalLog log(*doc);
    Transform tiny = Transform::Identity();
    // A shift of 1e-13 is below the limit, although the matrix is not exactly the identity.
    tiny(2, 3) = 1e-13;
    stack->push(new ApplyTransformToGroupCommand(0, tiny));
    stack->undo();
    EXPECT_TRUE(log.entries.isEmpty());
}

// A group name may hold "%1" and the like: it is placed as it is, never filled in.
TEST_F(UndoCommands, NamesWithPlaceholdersStayAsTheyAre) {
    // With chained QString::arg() calls, a "%2" that came in with the name would be taken for the
    // next placeholder, and the scan number could land inside the name.
    doc->setGroupName(0, "Hall %1 %2");
    const QString name = "Hall %1 %2";
    EXPECT_EQ(SetScanTransformCommand(0, 2, Transform::Identity()).text(),
              "Changed " + name + " - Scan #2 transform");
    EXPECT_EQ(RemoveScanCommand(0, 1).text(), "Removed Scan #1 from " + name);
    EXPECT_EQ(InsertScanCommand(0, 2, std::make_shared<TolvOmbrin::Scan>()).text(),
              "Inserted Scan #2 in " + name);
    EXPECT_EQ(ApplyTransformToGroupCommand(0, Transform::Identity()).text(),
              "Applied transform to " + name);
    EXPECT_EQ(RemoveGroupCommand(0).text(), "Removed " + name);
    EXPECT_EQ(SetGroupNameCommand(0, "x").text(), "Changed " + name + " name");
}

// A transform without an inverse (zero scale) is undone by putting back each scan's
// earlier transform; redo then applies it again.
TEST_F(UndoCommands, SingularGroupTransformIsUndoneExactly) {
    Transform before[3];
    for (int i = 0; i < 3; ++i) {
        Transform t = Transform::Identity();
        // The scans are turned by 0, 0.3 and 0.6 radians. A zero scale wipes out these rotations,
        // so they cannot be computed back from the result.
        t.topLeftCorner<3, 3>() = Eigen::AngleAxisd(0.3 * i, Eigen::Vector3d::UnitZ()).matrix();
        t.block<3, 1>(0, 3) = Eigen::Vector3d(i, 2.0 * i, -3.0);
        doc->setScanTransform(0, i, t);
        before[i] = t;
    }
    // The block has the determinant scale cubed. For 1e-300 that is 1e-900, far below the smallest
    // double, so it becomes 0 even though no diagonal entry is zero.
    for (const double scale : {0.0, 1e-300}) {
        Transform m = Transform::Identity();
        m.topLeftCorner<3, 3>() *= scale;
        m(0, 1) = scale;  // a singular block either way
        m.block<3, 1>(0, 3) = Eigen::Vector3d(1, 2, 3);
        stack->push(new ApplyTransformToGroupCommand(0, m));
        for (int i = 0; i < 3; ++i) EXPECT_TRUE(hall->scans[i]->transform.allFinite());
        const Transform applied = hall->scans[1]->transform;
        stack->undo();
        // Compared without a tolerance, because the earlier matrices are put back and not
        // calculated.
        for (int i = 0; i < 3; ++i) EXPECT_EQ(hall->scans[i]->transform, before[i]) << scale;
        stack->redo();
        EXPECT_EQ(hall->scans[1]->transform, applied);
        stack->undo();
        // The second undo shows that redo leaves the command able to restore the same earlier
        // transforms again.
        for (int i = 0; i < 3; ++i) EXPECT_EQ(hall->scans[i]->transform, before[i]) << scale;
        EXPECT_EQ(yard->scans[0]->transform, Transform::Identity());
    }
}

TEST_F(UndoCommands, ConstraintPointAndGroupName) {
    SignalLog log(*doc);
    TolvOmbrin::Scan* scan = hall->scans[1].get();
    stack->push(
        new SetConstraintPointCommand(0, RegistrationRole::MOVING, scan, Eigen::Vector3d(1, 2, 3)));
    // One command changes both scan and position, in this order: the scan is announced, then
    // changed, and the position follows. The second number, 1, is the MOVING role.
    EXPECT_EQ(log.entries, QStringList({"constraintPointScanAboutToBeChanged(0,1)",
                                        "constraintPointScanChanged(0,1)",
                                        "constraintPointPositionChanged(0,1)"}));
    stack->undo();
    EXPECT_EQ(doc->constraint(0)->points[1].scan, nullptr);
    // A new constraint has no scan and a NaN position, and the undo has to bring back exactly this
    // unset state.
    EXPECT_TRUE(doc->constraint(0)->points[1].position.hasNaN());

    stack->push(new SetGroupNameCommand(0, "Atrium"));
    EXPECT_EQ(hall->name, "Atrium");
    // The text was fixed at construction, so it still names "Hall" after the rename. index()
    // points to the next command to redo, hence the - 1 for the one just pushed.
    EXPECT_EQ(stack->command(stack->index() - 1)->text(), "Changed Hall name");
    stack->undo();
    EXPECT_EQ(hall->name, "Hall");

    stack->push(new RemoveConstraintCommand(0));
    EXPECT_EQ(doc->constraintCount(), 0);
    stack->undo();
    EXPECT_EQ(doc->constraintCount(), 1);
}

}  // namespace
