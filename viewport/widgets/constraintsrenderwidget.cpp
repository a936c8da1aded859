/*
 * Places and edits one side's points of the registration constraints. A click becomes a camera
 * ray, the ray becomes the nearest scan point under the cursor, and that point becomes an undo
 * command on the workspace document. A click goes through placePoint, which looks for a gap to
 * fill, while the context menu calls setPoint, newConstraint or resetConstraint for the user's
 * choice. All these ways end in push, which runs the command and then autosaves. The press, move
 * and release handlers share mouseMoved, which tells a click from a camera drag.
 */
#include "viewport/widgets/constraintsrenderwidget.h"

#include "app/application/application.h"
#include "app/commands/insertconstraintcommand.h"
#include "app/commands/removeconstraintcommand.h"
#include "app/commands/setconstraintpointcommand.h"
#include "app/workspace/workspacedocument.h"
#include "quibcuda/quibimage/quibimage.h"
#include "tolvcore/utils/log.h"
#include "tolvdax/markerdetector/quibimagecornerrefiner.h"
#include "tolvmvs/src/tolvombrin/scan/scan.h"
#include "viewport/camera/camerastylecontroller.h"
#include "viewport/connexion/connexionevent.h"
#include "viewport/renderobjects/scanrenderobject.h"
#include "viewport/scene/scene.h"

#include <OGRE/OgreCamera.h>

#include <QAction>
#include <QBitmap>
#include <QContextMenuEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QToolButton>
#include <QUndoStack>

#include <algorithm>
#include <cmath>
#include <limits>

// Opaque colours as 0xAARRGGBB. newConstraint takes the entry counter % 12, so the thirteenth
// constraint gets the first one's red again.
const uint32_t ConstraintsRenderWidget::constraintColours[12] = {
    0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFF00, 0xFF00FFFF, 0xFFFF00FF,
    0xFFFF8000, 0xFF00FF80, 0xFF8000FF, 0xFF80FF00, 0xFF0080FF, 0xFFFF0080};
// Static, so the widgets of both sides draw from one sequence and constraints started on either
// side differ in colour.
uint64_t ConstraintsRenderWidget::constraintColourCounter = 0;

namespace {

// How far from the cursor a click still takes a scan point, in pixels of the view.
constexpr double kPickRadiusPixels = 5.0;
// How long the note of a click that placed nothing stays.
constexpr int kTipMilliseconds = 4000;

// Both signs are needed: a point with a finite position counts as set even without a scan. One NaN
// coordinate is enough to make allFinite false.
bool isEmptyPoint(const Constraint::Point& point) {
    return !point.scan && !point.position.allFinite();
}

// The black pixels of an icon image in a constraint's colour; the rest transparent.
QIcon colouredIcon(const QString& path, uint32_t argb) {
    const QPixmap source(path);
    // A missing image gives an empty icon; the menu entry then shows its text alone.
    if (source.isNull()) return QIcon();
    QPixmap pixmap(source.size());
    // The whole pixmap gets the colour first; the mask then cuts the icon's shape out of it.
    pixmap.fill(QColor::fromRgb(QRgb(argb | 0xFF000000u)));
    pixmap.setMask(
        source.createMaskFromColor(QColor(QStringLiteral("#FF000000")), Qt::MaskOutColor));
    return QIcon(pixmap);
}

// Takes ownership of the command: the undo stack keeps it, or it is deleted here when there is no
// application or stack, and then the change does not happen.
void push(QUndoCommand* command) {
    Application* app = Application::instance();
    if (!app || !app->undoStack()) {
        delete command;
        return;
    }
    // Menu actions and mouse handlers end here: nothing may leave them by an exception.
    try {
        // QUndoStack::push calls the command's redo at once, so the autosave comes after the
        // change. If the autosave throws, the change stays on the stack and the failure is only
        // logged.
        app->undoStack()->push(command);
        app->workspaceDocument()->autosave();
    } catch (const std::exception& e) {
        TOLV_LOG(0, "Changing the constraints failed: " << e.what());
    }
}

}  // namespace

ConstraintsRenderWidget::ConstraintsRenderWidget(int role_, const QString& objectName,
                                                 QWidget* parent, Qt::WindowFlags flags)
    : RenderWidget(objectName, parent, flags), role(role_) {
    setCursor(Qt::CrossCursor);
    // The base widget's buttons are found by object name, and the enum value serves as the index
    // into the button's actions, so their order must follow the enum. A missing button or a list
    // that is too short is skipped, since value() then returns null.
    if (auto* button = findChild<QToolButton*>(QStringLiteral("ControllerTypeButton")))
        if (QAction* tripod = button->actions().value(CameraPilot::Tripod))
            tripod->setVisible(true);
    if (auto* button = findChild<QToolButton*>(QStringLiteral("ProjectionModeButton")))
        if (QAction* orthographic = button->actions().value(CameraPilot::Orthographic))
            orthographic->setVisible(false);
    if (auto* action = findChild<QAction*>(QStringLiteral("EnsureVisibleAction")))
        action->setVisible(false);
    // The note over the view brings its own colours, whatever the theme: black text on a
    // light plate stands out from dark panoramas, its dark rim from light ones.
    mNothingPlacedTip = new QLabel(this);
    mNothingPlacedTip->setObjectName(QStringLiteral("NothingPlacedTip"));
    mNothingPlacedTip->setStyleSheet(QStringLiteral(
        "QLabel { background-color: #fff2b8; color: #000000; border: 2px solid #303030;"
        " padding: 4px 8px; }"));
    // Clicks and moves over the note go through to the view below it, so it does not block
    // picking.
    mNothingPlacedTip->setAttribute(Qt::WA_TransparentForMouseEvents);
    mNothingPlacedTip->hide();
    mTipTimer = new QTimer(this);
    mTipTimer->setSingleShot(true);
    mTipTimer->setInterval(kTipMilliseconds);
    connect(mTipTimer, &QTimer::timeout, mNothingPlacedTip, &QWidget::hide);
}

ConstraintsRenderWidget::~ConstraintsRenderWidget() = default;

bool ConstraintsRenderWidget::event(QEvent* event) {
    // The 3D mouse drives the main view only.
    if (event->type() == ConnexionEvent::Motion || event->type() == ConnexionEvent::Button)
        return false;
    return RenderWidget::event(event);
}

void ConstraintsRenderWidget::mousePressEvent(QMouseEvent* event) {
    if (!scene()) return;
    mNothingPlacedTip->hide();
    // Moves made before the press may have set the flag; clearing it here lets a release without a
    // move in between count as a click.
    if (mouseMoved && (event->buttons() & Qt::LeftButton)) mouseMoved = false;
    RenderWidget::mousePressEvent(event);
}

void ConstraintsRenderWidget::mouseMoveEvent(QMouseEvent* event) {
    if (!scene()) return;
    // Set by any move, with or without a button held, so a single move between press and release
    // makes the gesture a camera drag and places nothing.
    mouseMoved = true;
    cameraPilot().dispatchEvent(event);
}

void ConstraintsRenderWidget::mouseReleaseEvent(QMouseEvent* event) {
    if (!scene()) return;
    try {
        // buttons() lists what is still held after the release: if the left button is among them,
        // another button came up and nothing is placed.
        if (!mouseMoved && !(event->buttons() & Qt::LeftButton)) {
            Eigen::Vector3d position;
            if (TolvOmbrin::Scan* scan = pickScanPoint(rayUnder(event->localPos()), &position))
                placePoint(scan, position);
            else
                showNothingPlacedTip(event->pos());
        }
    } catch (const std::exception& e) {
        TOLV_LOG(0, "Placing the constraint point failed: " << e.what());
    }
    // The camera pilot gets the release even when a point was placed or placing failed, because it
    // also got the moves before it.
    cameraPilot().dispatchEvent(event);
}

void ConstraintsRenderWidget::showNothingPlacedTip(const QPoint& position) {
    mNothingPlacedTip->setText(tr("No scan point under the cursor: nothing was placed."));
    mNothingPlacedTip->adjustSize();
    // Ogre draws in a native window of its own: the note, like the tool bar, gets one too,
    // stacked above it. Beside the cursor, inside the view.
    if (renderWindow()) mNothingPlacedTip->setAttribute(Qt::WA_NativeWindow);
    // Read only after setText and adjustSize, as the clamping below needs the final size.
    const QSize size = mNothingPlacedTip->size();
    // In a view 800 wide with a note 300 wide, a click at x = 700 asks for 716 and gets 500. A
    // note wider than the view makes the difference negative; max(0, ...) then keeps the upper
    // bound from falling below the lower one, which std::clamp requires.
    const int x = std::clamp(position.x() + 16, 0, std::max(0, width() - size.width()));
    const int y = std::clamp(position.y() + 16, 0, std::max(0, height() - size.height()));
    mNothingPlacedTip->move(x, y);
    mNothingPlacedTip->show();
    mNothingPlacedTip->raise();
    // Drawn now, not after the frame the click asks for, which can take long.
    mNothingPlacedTip->repaint();
    // Starting a running timer begins its interval anew, so a second miss shows the note for the
    // full time again.
    mTipTimer->start();
}

Ogre::Ray ConstraintsRenderWidget::rayUnder(const QPointF& position) const {
    Ogre::Ray ray;  // without a camera: from the origin along +Z, which normally hits nothing
    if (!rayThroughPixel(position, ray) || !scene()) return ray;
    // Picking skips what lies nearer the eye than a quarter of the ray's direction. A unit
    // ray skips a quarter metre, all of a small scan seen from its scanner; a bubble-view
    // sphere is kept inside the scan's nearest points, so half its radius skips nothing the
    // user sees.
    double length = 1.0;
    // The smallest bubble-view radius among the visible scans decides. A radius of 0.2 gives the
    // length 0.4, of which a quarter, 0.1, is skipped; radii of 0.5 and more leave the unit ray as
    // it is.
    for (AbstractRenderObject* object : scene()->renderObjects())
        if (object->kind == AbstractRenderObject::Scan && object->isVisible())
            length = std::min(length,
                              2.0 * static_cast<ScanRenderObject*>(object)->bubbleViewRadius);
    ray.setDirection(ray.getDirection() * Ogre::Real(length));
    return ray;
}

// Collects the points in a cone around the ray and returns the scan of the one nearest to the eye.
// *position is written only on a hit and may be left out by passing null.
TolvOmbrin::Scan* ConstraintsRenderWidget::pickScanPoint(const Ogre::Ray& ray,
                                                         Eigen::Vector3d* position) {
    if (!scene()) return nullptr;
    // The points a few pixels around the cursor cover, whatever the scan's point spacing and
    // the project's accuracy: at depth t a pixel spans t * 2 tan(fov / 2) / height.
    double slope = 0.0, radius = 0.0;
    // In perspective the pick radius grows with depth: a field of view of 90 degrees and a height
    // of 1000 pixels give 5 * 2 * 1 / 1000 = 0.01, so 0.1 at depth 10. An orthographic view has
    // the same radius at every depth: a window height of 20 gives 5 * 20 / 1000 = 0.1. Without a
    // camera both stay 0.
    const Ogre::Camera* camera = cameraPilot().controller()->camera;
    const double pixels = height() > 0 ? double(height()) : 1.0;
    if (camera && camera->getProjectionType() == Ogre::PT_ORTHOGRAPHIC)
        radius = kPickRadiusPixels * double(camera->getOrthoWindowHeight()) / pixels;
    else if (camera)
        slope = kPickRadiusPixels * 2.0 * std::tan(0.5 * double(camera->getFOVy().valueRadians())) /
                pixels;
    const std::vector<PickedPoint> picked =
        scene()->pickPointsInCone(scene()->toWorld(ray), slope, radius);
    if (picked.empty()) return nullptr;
    // The picked positions are world coordinates in double, so the ray's origin is brought there
    // too before distances are compared.
    const Eigen::Vector3d origin = scene()->toWorld(ray.getOrigin());
    const PickedPoint* best = &picked.front();
    // Squared distances sort like the distances themselves and need no root. Of two equally near
    // points the earlier in the list stays, as the test below is strict.
    double bestDistance = (best->position - origin).squaredNorm();
    for (const PickedPoint& point : picked) {
        const double d = (point.position - origin).squaredNorm();
        if (d < bestDistance) {
            best = &point;
            bestDistance = d;
        }
    }
    if (position) *position = best->position;
    return best->scan;
}

// Goes from world to image pixel, refines there and returns to the world. If a step fails the
// result is false and *markerPosition is left as it was.
bool ConstraintsRenderWidget::pickMarker(TolvOmbrin::Scan* scan, const Eigen::Vector3d& point,
                                         Eigen::Vector3d* markerPosition) {
    // A scan without a bubble view has no image to find a target in.
    if (!scene() || !scan || scan->bubbleViewFilePath.empty()) return false;
    double x = 0, y = 0;
    if (!scene()->worldToBubbleViewPixel(scan, point, x, y)) return false;
    // Read from disk on each call, so opening the context menu over a scan with a bubble view
    // costs a full image load.
    const QuibImage<float> image(scan->bubbleViewFilePath);
    if (image.isEmpty()) return false;
    // The search window grows with the image: a width of 6000 gives 20, and | 1 makes it 21, since
    // an odd window has a centre pixel. The limits are odd as well: 1200 gives 5, and 20000 gives
    // 67, cut to 51.
    const int block = std::clamp(int(std::lround(image.width() / 300.0)) | 1, 5, 51);
    double refinedX = 0, refinedY = 0;
    if (!QuibImageCornerRefiner::refine(image, x, y, refinedX, refinedY, block, 0.0, 100))
        return false;
    Eigen::Vector3d world;
    if (!scene()->bubbleViewPixelToWorld(scan, refinedX, refinedY, world)) return false;
    if (markerPosition) *markerPosition = world;
    return true;
}

// The index is not checked here; callers take it from a loop over the document's constraints.
void ConstraintsRenderWidget::setPoint(int index, TolvOmbrin::Scan* scan,
                                       const Eigen::Vector3d& position) {
    push(new SetConstraintPointCommand(index, RegistrationRole(role), scan, position));
}

void ConstraintsRenderWidget::newConstraint(TolvOmbrin::Scan* scan,
                                            const Eigen::Vector3d& position) {
    Application* app = Application::instance();
    if (!app) return;
    auto constraint = std::make_shared<Constraint>();
    constraint->color = constraintColours[constraintColourCounter++ % 12];
    // Only this side's point is filled in; the other side's stays as Constraint creates it.
    Constraint::Point& point = constraint->point(RegistrationRole(role));
    point.scan = scan;
    point.position = position;
    // Inserting at the current count appends, so the indices of the existing constraints do not
    // shift.
    push(new InsertConstraintCommand(app->workspaceDocument()->constraintCount(), constraint));
}

void ConstraintsRenderWidget::placePoint(TolvOmbrin::Scan* scan, const Eigen::Vector3d& position) {
    Application* app = Application::instance();
    if (!app) return;
    WorkspaceDocument* document = app->workspaceDocument();
    // The lowest index with a gap wins: if constraints 1 and 2 both lack this side's point, the
    // click fills 1. Clicking in the two widgets in turn thus completes pairs.
    for (int i = 0; i < document->constraintCount(); ++i)
        if (isEmptyPoint(document->constraint(i)->point(RegistrationRole(role)))) {
            setPoint(i, scan, position);
            return;
        }
    newConstraint(scan, position);
}

void ConstraintsRenderWidget::resetConstraint(int index) {
    Application* app = Application::instance();
    if (!app) return;
    WorkspaceDocument* document = app->workspaceDocument();
    // Throws for an index outside the document's list; the menu action that calls this catches it.
    if (index < 0 || index >= document->constraintCount())
        throw std::out_of_range("invalid vector<T> subscript");
    const Constraint& constraint = *document->constraint(index);
    // role is 0 or 1, so this is the opposite side. If that side is empty too, a reset would leave
    // a constraint without any point, so the whole constraint is removed instead.
    const RegistrationRole other = RegistrationRole((role + 1) % 2);
    if (isEmptyPoint(constraint.point(other))) {
        push(new RemoveConstraintCommand(index, nullptr));
        return;
    }
    // A null scan with a NaN position is what isEmptyPoint looks for, so a later click can fill
    // this gap again.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    auto* command = new SetConstraintPointCommand(index, RegistrationRole(role), nullptr,
                                                  Eigen::Vector3d(nan, nan, nan));
    // The text is set before push, which takes over the command and may delete it.
    command->setText((role == 0 ? tr("Reset Constraint #%1 [fixed point]")
                                : tr("Reset Constraint #%1 [moving point]"))
                         .arg(index));
    push(command);
}

// Built afresh for each request: the pick under the cursor and the number of constraints are those
// of this moment, and the actions keep the indices they were made with.
QMenu* ConstraintsRenderWidget::createContextMenu(const QPoint& position) {
    auto* menu = new QMenu(this);
    menu->addActions(actions());
    Eigen::Vector3d point;
    TolvOmbrin::Scan* scan = pickScanPoint(rayUnder(position), &point);
    Application* app = Application::instance();
    const int count = app ? app->workspaceDocument()->constraintCount() : 0;
    // Fills both pick submenus, which differ only in their icons and in the point they set: the
    // scan point itself or the refined marker.
    const auto fillPickMenu = [this, app, count](QMenu* submenu, const QString& iconImage,
                                                 const QString& newIcon, TolvOmbrin::Scan* target,
                                                 const Eigen::Vector3d& at) {
        for (int i = 0; i < count; ++i) {
            QAction* action = submenu->addAction(
                colouredIcon(iconImage, app->workspaceDocument()->constraint(i)->color),
                tr("Constraint #%1").arg(i));
            // The index, scan and position are captured by value, because the action fires after
            // this function has returned.
            connect(action, &QAction::triggered, this,
                    [this, i, target, at] { setPoint(i, target, at); });
        }
        submenu->addSeparator();
        QAction* add = submenu->addAction(QIcon(newIcon), tr("New constraint"));
        connect(add, &QAction::triggered, this, [this, target, at] { newConstraint(target, at); });
    };
    QMenu* pick = menu->addMenu(QIcon(QStringLiteral(":/Icons/828282/Pick.png")), tr("Pick..."));
    // A submenu with nothing to offer is disabled rather than left out, so the menu keeps its
    // layout.
    pick->setEnabled(scan != nullptr);
    if (scan)
        fillPickMenu(pick, QStringLiteral(":/Icons/000000/Pick.png"),
                     QStringLiteral(":/Icons/828282/Pick.png"), scan, point);
    Eigen::Vector3d marker;
    // Looks for a marker only near a picked scan point; without one the slow image search is not
    // started.
    const bool haveMarker = scan && pickMarker(scan, point, &marker);
    QMenu* pickMarkerMenu =
        menu->addMenu(QIcon(QStringLiteral(":/Icons/828282/Marker.png")), tr("Pick marker..."));
    pickMarkerMenu->setEnabled(haveMarker);
    if (haveMarker)
        fillPickMenu(pickMarkerMenu, QStringLiteral(":/Icons/000000/Marker.png"),
                     QStringLiteral(":/Icons/828282/Marker.png"), scan, marker);
    QMenu* reset = menu->addMenu(tr("Reset..."));
    reset->setEnabled(count > 0);
    for (int i = 0; i < count; ++i) {
        QAction* action = reset->addAction(tr("Constraint #%1").arg(i));
        connect(action, &QAction::triggered, this, [this, i] {
            // resetConstraint can throw, and an exception must not pass through Qt's signal
            // delivery, so it ends here in the log.
            try {
                resetConstraint(i);
            } catch (const std::exception& e) {
                TOLV_LOG(0, "Resetting the constraint failed: " << e.what());
            }
        });
    }
    return menu;
}

void ConstraintsRenderWidget::contextMenuEvent(QContextMenuEvent* event) {
    if (!scene()) return;
    QMenu* menu = nullptr;
    try {
        menu = createContextMenu(event->pos());
    } catch (const std::exception& e) {
        TOLV_LOG(0, "The constraint menu failed: " << e.what());
        return;
    }
    // exec runs its own event loop and returns once the menu has closed, so the menu can be
    // deleted right after it.
    menu->exec(event->globalPos());
    delete menu;
}
