#include "app/application/application.h"
#include "app/workspace/workspacedocument.h"
#include "tests/viewport/ogre/renderwidgetfixture.h"
#include "viewport/connexion/connexionevent.h"
#include "viewport/widgets/constraintsrenderwidget.h"

#include <QAction>
#include <QMenu>
#include <QToolBar>
#include <QToolButton>
#include <QLabel>
#include <QUndoStack>

using namespace TolvTest;

namespace {

class ConstraintsRenderWidgetTest : public RenderWidgetTestBase<ConstraintsRenderWidget> {
protected:
    void SetUp() override {
        RenderWidgetTestBase::SetUp();
        if (!world) return;
        app = Application::instance();
        app->undoStack()->clear();
        app->workspaceDocument()->clear();
        ConstraintsRenderWidget::constraintColourCounter = 0;
        sheet = addSheet({0, 0, 0}, 2.0f, {0, 0, 0}, {2, 2, 0.1});
        look({0, 0.01, 5}, {0, 0, 0});
    }
    void TearDown() override {
        if (app) {
            app->undoStack()->clear();
            app->workspaceDocument()->clear();
        }
        RenderWidgetTestBase::TearDown();
    }
    ConstraintsRenderWidget* makeWidget(const QString& name) override {
        return new ConstraintsRenderWidget(0, name);
    }

    WorkspaceDocument& document() { return *app->workspaceDocument(); }
    // The path of the fixture's sheet number n (0 is the dense one of every test).
    static std::string sheetPath(int n) { return "/p/Sheet" + std::to_string(n) + ".kcl"; }
    const Constraint::Point& point(int index, int role) {
        return document().constraint(index)->point(RegistrationRole(role));
    }
    // A move event as the window system delivers it (buttons held during the move).
    void move(QPoint at, Qt::MouseButtons buttons) {
        QMouseEvent event(QEvent::MouseMove, at, widget->mapToGlobal(at), Qt::NoButton, buttons,
                          Qt::NoModifier);
        QCoreApplication::sendEvent(widget, &event);
    }
    void click(QPoint at = QPoint(200, 150)) {
        move(at, Qt::NoButton);
        QTest::mousePress(widget, Qt::LeftButton, {}, at);
        QTest::mouseRelease(widget, Qt::LeftButton, {}, at);
    }

    Application* app = nullptr;
    TolvOmbrin::Scan* sheet = nullptr;
};

bool isEmpty(const Constraint::Point& p) {
    return !p.scan && !p.position.allFinite();
}

}  // namespace

TEST_F(ConstraintsRenderWidgetTest, ToolBarShowsTripodAndHidesOrthographicAndFraming) {
    auto* controllers = widget->findChild<QToolButton*>(QStringLiteral("ControllerTypeButton"));
    auto* projections = widget->findChild<QToolButton*>(QStringLiteral("ProjectionModeButton"));
    EXPECT_TRUE(controllers->actions()[3]->isVisible());
    EXPECT_FALSE(projections->actions()[1]->isVisible());
    EXPECT_FALSE(widget->findChild<QAction*>(QStringLiteral("EnsureVisibleAction"))->isVisible());
    EXPECT_EQ(widget->cursor().shape(), Qt::CrossCursor);
}

TEST_F(ConstraintsRenderWidgetTest, ClicksFillTheFirstOpenPointOrStartANewConstraint) {
    click();
    ASSERT_EQ(document().constraintCount(), 1);
    EXPECT_EQ(document().constraint(0)->color, 0xFFFF0000u);  // red
    EXPECT_EQ(point(0, 0).scan, sheet);
    EXPECT_LT(point(0, 0).position.norm(), 0.05);
    EXPECT_TRUE(isEmpty(point(0, 1)));
    EXPECT_EQ(app->undoStack()->text(0), QStringLiteral("Inserted Constraint #0"));

    // The moving view fills the moving point of that constraint.
    widget->role = 1;
    click(QPoint(220, 150));
    ASSERT_EQ(document().constraintCount(), 1);
    EXPECT_EQ(point(0, 1).scan, sheet);
    EXPECT_GT((point(0, 1).position - point(0, 0).position).norm(), 0.01);
    // With no open moving point a new constraint comes, in the next colour.
    click();
    ASSERT_EQ(document().constraintCount(), 2);
    EXPECT_EQ(document().constraint(1)->color, 0xFF00FF00u);
    EXPECT_TRUE(isEmpty(point(1, 0)));
    // A drag turns the camera and places nothing.
    move(QPoint(200, 150), Qt::NoButton);
    QTest::mousePress(widget, Qt::LeftButton, {}, QPoint(200, 150));
    move(QPoint(250, 160), Qt::LeftButton);
    QTest::mouseRelease(widget, Qt::LeftButton, {}, QPoint(250, 160));
    EXPECT_EQ(document().constraintCount(), 2);
    EXPECT_EQ(app->undoStack()->count(), 3);
    // A click beside the sheet hits nothing.
    click(QPoint(5, 5));
    EXPECT_EQ(document().constraintCount(), 2);
}

TEST_F(ConstraintsRenderWidgetTest, ThePaletteStartsOverAfterTwelveConstraints) {
    ConstraintsRenderWidget::constraintColourCounter = 12;
    click();
    ASSERT_EQ(document().constraintCount(), 1);
    EXPECT_EQ(document().constraint(0)->color, 0xFFFF0000u);
    EXPECT_EQ(ConstraintsRenderWidget::constraintColourCounter, 13u);
}

TEST_F(ConstraintsRenderWidgetTest, ResetRemovesALoneConstraintOrClearsOneSide) {
    click();  // constraint 0: fixed only
    widget->role = 1;
    click();  // constraint 0 gets its moving point
    click();  // constraint 1: moving only
    ASSERT_EQ(document().constraintCount(), 2);
    // Resetting the moving point of constraint 1, whose fixed point is empty, removes it.
    widget->resetConstraint(1);
    ASSERT_EQ(document().constraintCount(), 1);
    EXPECT_EQ(app->undoStack()->text(app->undoStack()->count() - 1),
              QStringLiteral("Removed Constraint #1"));
    // Resetting the fixed point of constraint 0 keeps its moving point.
    widget->role = 0;
    widget->resetConstraint(0);
    ASSERT_EQ(document().constraintCount(), 1);
    EXPECT_TRUE(isEmpty(point(0, 0)));
    EXPECT_EQ(point(0, 1).scan, sheet);
    EXPECT_EQ(app->undoStack()->text(app->undoStack()->count() - 1),
              QStringLiteral("Reset Constraint #0 [fixed point]"));
    app->undoStack()->undo();
    EXPECT_EQ(point(0, 0).scan, sheet);
    widget->role = 1;
    widget->resetConstraint(0);
    EXPECT_EQ(app->undoStack()->text(app->undoStack()->count() - 1),
              QStringLiteral("Reset Constraint #0 [moving point]"));
    EXPECT_THROW(widget->resetConstraint(5), std::out_of_range);
}

TEST_F(ConstraintsRenderWidgetTest, ContextMenuOffersPicksOnlyOverAScan) {
    click();
    std::unique_ptr<QMenu> menu(widget->createContextMenu(QPoint(200, 150)));
    QMenu *pick = nullptr, *marker = nullptr, *reset = nullptr;
    for (QAction* action : menu->actions()) {
        if (action->text() == QStringLiteral("Pick...")) pick = action->menu();
        if (action->text() == QStringLiteral("Pick marker...")) marker = action->menu();
        if (action->text() == QStringLiteral("Reset...")) reset = action->menu();
    }
    ASSERT_TRUE(pick && marker && reset);
    EXPECT_TRUE(pick->isEnabled());
    EXPECT_FALSE(marker->isEnabled());  // the scan has no bubble view to refine in
    EXPECT_TRUE(reset->isEnabled());
    const QList<QAction*> entries = pick->actions();
    ASSERT_EQ(entries.size(), 3);  // Constraint #0, separator, New constraint
    EXPECT_EQ(entries[0]->text(), QStringLiteral("Constraint #0"));
    EXPECT_EQ(entries[2]->text(), QStringLiteral("New constraint"));
    entries[2]->trigger();
    EXPECT_EQ(document().constraintCount(), 2);
    EXPECT_EQ(point(1, 0).scan, sheet);
    reset->actions()[0]->trigger();  // constraint 0 has no moving point: removed
    EXPECT_EQ(document().constraintCount(), 1);

    std::unique_ptr<QMenu> beside(widget->createContextMenu(QPoint(5, 5)));
    for (QAction* action : beside->actions()) {
        if (action->menu() && action->text() != QStringLiteral("Reset...")) {
            EXPECT_FALSE(action->menu()->isEnabled()) << action->text().toStdString();
        }
    }
}

TEST_F(ConstraintsRenderWidgetTest, The3DMouseDoesNotMoveThisView) {
    const Eigen::Vector3d before = eye();
    std::unique_ptr<QEvent> button(ConnexionEvent::makeButton(3));
    EXPECT_FALSE(QCoreApplication::sendEvent(widget, button.get()));
    ConnexionEvent motion(350, 0, 0, 0, 0, 350, true, true);
    EXPECT_FALSE(QCoreApplication::sendEvent(widget, &motion));
    controller()->step(0.1);
    EXPECT_TRUE(eye().isApprox(before, 1e-6));
    EXPECT_EQ(controller()->inputMode, 1);
}

// A real scan holds its points centimetres apart, several times the project's accuracy: a
// click anywhere on it takes the point under the cursor, from every camera the window
// offers, and a click on nothing says so where the user looks.
TEST_F(ConstraintsRenderWidgetTest, EveryCameraPicksASparseScanUnderTheCursor) {
    // 3 m wide, 6 cm between points, 10 m beside the dense sheet.
    addSheet({10, 0, 0}, 3.0f, {0, 0, 0}, {3, 3, 0.1});
    world->clouds.clouds[sheetPath(1)] = makeSheet(2500, 0, 3.0f, {255, 0, 0});
    for (int type :
         {CameraPilot::FreeLook, CameraPilot::Orbit, CameraPilot::Pivot, CameraPilot::Tripod}) {
        widget->setCameraControllerType(type);
        look({10, 0.01, 5}, {10, 0, 0});
        int placed = 0, tries = 0;
        for (int x = 150; x <= 250; x += 17)
            for (int y = 100; y <= 200; y += 19) {
                ++tries;
                const int before = document().constraintCount();
                click(QPoint(x, y));
                if (document().constraintCount() == before) continue;
                ++placed;
                // Within a few pixels (about 1.4 cm each at 5 m) of where the ray meets it.
                Ogre::Ray ray;
                ASSERT_TRUE(widget->rayThroughPixel(QPointF(x, y), ray));
                const WorldRay w = scene->toWorld(ray);
                const Eigen::Vector3d onSheet = w.point(-w.origin.z() / w.direction.z());
                const Eigen::Vector3d& got = point(document().constraintCount() - 1, 0).position;
                EXPECT_LT((got - onSheet).norm(), 0.08) << type << " at " << x << "," << y;
            }
        EXPECT_EQ(placed, tries) << "controller " << type;
        app->undoStack()->clear();
        document().clear();
    }

    // Beside every scan: nothing placed, and a note by the cursor tells why.
    click(QPoint(5, 5));
    EXPECT_EQ(document().constraintCount(), 0);
    QLabel* note = widget->nothingPlacedTip();
    ASSERT_NE(note, nullptr);
    EXPECT_TRUE(note->isVisible());
    EXPECT_TRUE(note->text().contains(QStringLiteral("No scan point")))
        << note->text().toStdString();
    EXPECT_LT((note->geometry().topLeft() - QPoint(5, 5)).manhattanLength(), 60);
}

// A click just beside the edge of something standing in front takes its edge, not the
// ground seen past it.
TEST_F(ConstraintsRenderWidgetTest, AClickBesideAnEdgeTakesTheSurfaceInFront) {
    // A 0.5 m sheet one metre above the middle of the 2 m ground sheet.
    TolvOmbrin::Scan* front = addSheet({0, 0, 1}, 0.5f, {0, 0, 0}, {0.5, 0.5, 0.1});
    // Three pixels (about 3.3 cm at 4 m) beside its edge at x = 0.25.
    const QPoint edge = pixelOf(scene->toLocal(Eigen::Vector3d(0.25, 0, 1)));
    const QPoint beside = pixelOf(scene->toLocal(Eigen::Vector3d(0.283, 0, 1)));
    ASSERT_EQ(std::abs(beside.x() - edge.x()), 3);
    Eigen::Vector3d position;
    Ogre::Ray ray;
    ASSERT_TRUE(widget->rayThroughPixel(QPointF(beside), ray));
    EXPECT_EQ(widget->pickScanPoint(ray, &position), front) << position.transpose();
    EXPECT_NEAR(position.z(), 1.0, 1e-3);
    EXPECT_NEAR(position.x(), 0.25, 0.01);
}

// The choices of the tool bar stay in view whatever the style makes of their size.
TEST_F(ConstraintsRenderWidgetTest, TheToolBarKeepsEveryChoiceInView) {
    auto* bar = widget->findChild<QToolBar*>(QStringLiteral("ToolBar"));
    ASSERT_NE(bar, nullptr);
    widget->setStyleSheet(QStringLiteral("QToolButton { padding: 10px; font-size: 22px; }"));
    for (int type : {CameraPilot::Tripod, CameraPilot::FreeLook, CameraPilot::Orbit}) {
        widget->setCameraControllerType(type);
        QCoreApplication::processEvents();
        EXPECT_GE(bar->width(), bar->sizeHint().width()) << type;
        auto* more = bar->findChild<QToolButton*>(QStringLiteral("qt_toolbar_ext_button"));
        EXPECT_FALSE(more && more->isVisible()) << type;
    }
}
