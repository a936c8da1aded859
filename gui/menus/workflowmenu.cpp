/*
 * Keeps the workflow entries in step with the project and opens what they stand for. The
 * document's signals adjust a running count of groups with several scans; updateEntries turns that
 * count, the group count and the open windows into enablement and tool tips. Each trigger slot
 * works through runGuarded: the two wizards block until they finish, while the registration
 * windows and the transform dialog go to openRegistrationWindow and live on after the slot
 * returns. m_openWindows then holds back those three entries and keeps the main scene inactive
 * until the window's destroyed signal arrives.
 */
#include "gui/menus/workflowmenu.h"

#include "app/application/application.h"
#include "app/dialogs/dialogservice.h"
#include "app/workspace/workspacedocument.h"
#include "gui/automerge/automergewizard.h"
#include "gui/dialogs/transformgroupdialog.h"
#include "gui/report/processingreportdialog.h"
#include "gui/multiicp/multiicpwizard.h"
#include "gui/registration/mergeusingconstraintsmainwindow.h"
#include "gui/registration/mergeusingtransformtoolsmainwindow.h"
#include "gui/residuals/groupresidualsdialog.h"
#include "gui/scenetree/projecttree.h"
#include "gui/widgets/scanselectionwidget.h"
#include "tolvcore/utils/log.h"
#include "viewport/connexion/connexioneventsdispatcherfilter.h"
#include "viewport/ogre/ogremanager.h"
#include "viewport/scene/scene.h"

#include <QTimer>

#include <algorithm>

namespace {

// The windows behind the entries, by their class names.
bool registrationWindowOpen(QWidget* mainWindow) {
    // Looks at direct children only and compares exact class names, so renaming one of these
    // classes or deriving from it needs a change here. A hidden window that still exists counts as
    // open.
    for (QObject* child : mainWindow->children()) {
        const QByteArray cls = child->metaObject()->className();
        if (cls == "MergeUsingTransformToolsMainWindow" ||
            cls == "MergeUsingConstraintsMainWindow" || cls == "TransformGroupDialog")
            return true;
    }
    return false;
}

// Whether this build has the window an entry opens.
constexpr bool kMergeUsingConstraintsBuilt = true;
constexpr bool kTransformGroupDialogBuilt = true;
constexpr bool kMergeUsingTransformToolsBuilt = true;
constexpr bool kAutoMergeWizardBuilt = true;
constexpr bool kProcessingReportBuilt = true;
constexpr bool kMultiICPWizardBuilt = true;

// Runs a window the menu opened; whatever it throws is logged and shown, never let out of
// the menu's slot.
template <class Open>
void runGuarded(QWidget* parent, const char* name, const QString& failure, Open open) {
    try {
        open();
        // Leaving here skips the warning below, which is thus reached only after one of the
        // handlers has logged a failure.
        return;
    } catch (const std::exception& e) {
        TOLV_LOG(2, name << ": " << e.what());
    } catch (...) {
        TOLV_LOG(2, name << ": unknown error");
    }
    Dialogs::warning(parent, QString(), failure);
}

}  // namespace

WorkflowMenu::WorkflowMenu(QWidget* parent) : QMenu(parent) {
    setObjectName(QStringLiteral("WorkflowMenu"));
    setTitle(tr("&Workflow"));
    setToolTipsVisible(true);
    // Comes before the entries are made, because they load their icons by resource path.
    registerRegistrationIcons();
    const auto make = [this](const char* icon, const QString& text) {
        auto* action = new QAction(text, this);
        if (icon) action->setIcon(QIcon(QLatin1String(icon)));
        // Every entry starts disabled; the call of onGroupsChanged that ends the constructor
        // enables what the document already allows.
        action->setEnabled(false);
        addAction(action);
        return action;
    };
    autoMergeAction = make(":/Icons/828282/AutoMerge.png", tr("Automatic registration..."));
    mergeUsingTransformToolsAction =
        make(":/Icons/828282/MergeTransformTools.png", tr("Register using Transform Tools..."));
    mergeUsingConstraintsAction =
        make(":/Icons/828282/MergeConstraints.png", tr("Register using Constraints..."));
    addSeparator();
    multiICPAction = make(":/Icons/828282/MultiICP.png", tr("Multi-ICP..."));
    transformGroupAction = make(nullptr, tr("Transform Group..."));
    addSeparator();
    processingReportAction = make(":/Icons/828282/Report.png", tr("Processing report..."));

    connect(autoMergeAction, &QAction::triggered, this, &WorkflowMenu::onAutoMergeActionTriggered);
    connect(mergeUsingTransformToolsAction, &QAction::triggered, this,
            &WorkflowMenu::onMergeUsingTransformToolsActionTriggered);
    connect(mergeUsingConstraintsAction, &QAction::triggered, this,
            &WorkflowMenu::onMergeUsingConstraintsActionTriggered);
    connect(multiICPAction, &QAction::triggered, this, &WorkflowMenu::onMultiICPActionTriggered);
    connect(transformGroupAction, &QAction::triggered, this,
            &WorkflowMenu::onTransformGroupActionTriggered);
    connect(processingReportAction, &QAction::triggered, this,
            &WorkflowMenu::onProcessingReportActionTriggered);

    // A project of a million groups arrives as a million insertions: each one only updates
    // the count of groups of several scans, never walks the groups.
    using D = WorkspaceDocument;
    WorkspaceDocument* document = Application::instance()->workspaceDocument();
    connect(document, &D::groupInserted, this, [this](int, TolvOmbrin::ScansGroup* group) {
        // A group may arrive with its scans already in it; those raise no count of their own here,
        // so the whole group is judged at once.
        if (group->scans.size() >= 2) ++m_groupsOfSeveralScans;
        updateEntries();
    });
    connect(document, &D::groupAboutToBeRemoved, this, [this](int, TolvOmbrin::ScansGroup* group) {
        // The group must still be there to be measured, hence the signal before the removal. The
        // entries wait for groupRemoved, when the document's group count has dropped too.
        if (group->scans.size() >= 2) --m_groupsOfSeveralScans;
    });
    connect(document, &D::groupRemoved, this, &WorkflowMenu::updateEntries);
    connect(document, &D::scanInserted, this, [this, document](int g, int, TolvOmbrin::Scan*) {
        // The signal comes after the insertion, so a size of exactly 2 means the group has just
        // grown from one scan to two. Growing from 2 to 3 changes nothing, as the group is counted
        // already.
        if (document->groups().at(size_t(g))->scans.size() == 2) ++m_groupsOfSeveralScans;
        updateEntries();
    });
    connect(document, &D::scanAboutToBeRemoved, this,
            [this, document](int g, int, TolvOmbrin::Scan*) {
                // Here the scan is still in the group: a size of 2 means one will be left, and the
                // group stops counting. Testing after the removal would need 1 instead.
                if (document->groups().at(size_t(g))->scans.size() == 2) --m_groupsOfSeveralScans;
            });
    connect(document, &D::scanRemoved, this, &WorkflowMenu::updateEntries);
    // Sets the starting count, since the document may hold groups before the menu exists; the
    // handlers above only add and subtract.
    onGroupsChanged();
}

WorkflowMenu::Availability WorkflowMenu::availability(int groupCount, int largestGroupScans,
                                                      bool windowOpen) {
    Availability a;
    // With one group of three scans and no window open, automatic registration stays off while the
    // other three flags are on. An open window turns off registrationWindows alone.
    a.autoMerge = groupCount >= 2;
    a.registrationWindows = groupCount >= 1 && !windowOpen;
    a.multiICP = largestGroupScans >= 2;
    a.processingReport = groupCount >= 1;
    return a;
}

void WorkflowMenu::onGroupsChanged() {
    const WorkspaceDocument* document = Application::instance()->workspaceDocument();
    // The one place that walks all groups; it replaces the running count and so also corrects it
    // if it has drifted.
    m_groupsOfSeveralScans = int(std::count_if(
        document->groups().begin(), document->groups().end(),
        [](const auto& group) { return group->scans.size() >= 2; }));
    updateEntries();
}

void WorkflowMenu::updateEntries() {
    const WorkspaceDocument* document = Application::instance()->workspaceDocument();
    // Only whether some group holds two scans matters of the largest group's size.
    const int largest = m_groupsOfSeveralScans > 0 ? 2 : 1;
    // The counter covers windows opened through openRegistrationWindow, the search also those that
    // others made as children of the menu's parent.
    available = availability(document->groupCount(), largest,
                             m_openWindows > 0 || registrationWindowOpen(parentWidget()));
    // A build switch set to false keeps its entry disabled whatever the project holds, while
    // currentAvailability still reports what the project allows.
    autoMergeAction->setEnabled(kAutoMergeWizardBuilt && available.autoMerge);
    mergeUsingConstraintsAction->setEnabled(kMergeUsingConstraintsBuilt &&
                                            available.registrationWindows);
    mergeUsingTransformToolsAction->setEnabled(kMergeUsingTransformToolsBuilt &&
                                               available.registrationWindows);
    transformGroupAction->setEnabled(kTransformGroupDialogBuilt && available.registrationWindows);
    multiICPAction->setEnabled(kMultiICPWizardBuilt && available.multiICP);
    processingReportAction->setEnabled(kProcessingReportBuilt && available.processingReport);

    // A disabled entry says what it needs (shown over the tool-bar buttons and in the menu);
    // an enabled one shows its name.
    const int groups = int(document->groups().size());
    const QString needsGroup = tr("Needs a project with at least one group.");
    const QString windowOpen = tr("A registration window is open: close it first.");
    // With at least one group, only an open window can have disabled these three entries, so no
    // further case is needed.
    const QString registrationNeeds = groups < 1 ? needsGroup : windowOpen;
    const struct {
        QAction* action;
        QString needs;
    } needs[] = {
        {autoMergeAction, tr("Needs at least two groups to register with each other.")},
        {mergeUsingConstraintsAction, registrationNeeds},
        {mergeUsingTransformToolsAction, registrationNeeds},
        {transformGroupAction, registrationNeeds},
        {multiICPAction, tr("Needs a group of at least two scans.")},
        {processingReportAction, needsGroup},
    };
    // Runs after the setEnabled calls because it reads their result. Given an empty tool tip,
    // QAction falls back to its own text.
    for (const auto& n : needs)
        n.action->setToolTip(n.action->isEnabled() ? QString() : n.needs);
}

void WorkflowMenu::onAutoMergeActionTriggered() {
    runGuarded(parentWidget(), "Automatic registration",
               tr("Automatic registration failed.\nCheck the Log for more information."), [] {
                   // The wizard lives on the stack and exec blocks, so it is destroyed before the
                   // guard returns, also when something throws.
                   AutoMergeWizard wizard(Application::instance()->mainWidget());
                   wizard.resize(960, 540);
                   wizard.exec();
               });
}

void WorkflowMenu::onMultiICPActionTriggered() {
    runGuarded(parentWidget(), "Multi-ICP",
               tr("Multi-ICP failed.\nCheck the Log for more information."), [] {
                   QWidget* parent = Application::instance()->mainWidget();
                   MultiICPWizard wizard(parent);
                   wizard.resize(960, 540);
                   // After a cancelled run there is nothing to show, so the residuals dialog is
                   // skipped.
                   if (wizard.exec() != QDialog::Accepted) return;
                   // Wizard fields can be read only while the wizard exists, which is why it stays
                   // in scope until the end.
                   const int groupIndex = wizard.field(QStringLiteral("groupIndex")).toInt();
                   // The pointer is kept in a local so that the group stays alive during the call
                   // below, which receives only a raw pointer.
                   const auto group =
                       Application::instance()->workspaceDocument()->group(groupIndex);
                   openGroupResidualsDialog(parent, group.get());
               });
}

void WorkflowMenu::onProcessingReportActionTriggered() {
    runGuarded(parentWidget(), "Processing report",
               tr("The processing report failed.\nCheck the Log for more information."),
               [] { openProcessingReportDialog(Application::instance()->mainWidget()); });
}

// Takes over a window allocated with new: nobody else deletes it, and the counter depends on its
// destruction. Hence the order: delete-on-close, filter and count are set up before the window is
// shown.
void WorkflowMenu::openRegistrationWindow(QWidget* window) {
    // What the user chose in the project tree, read before the window takes the keyboard.
    const ProjectTreeChoice chosen = projectTreeChoice();
    QWidget* mainWidget = Application::instance()->mainWidget();
    window->setAttribute(Qt::WA_DeleteOnClose);
    auto* filter = new ConnexionEventsDispatcherFilter(window, window);
    if (mainWidget) mainWidget->installEventFilter(filter);
    // Counted before updateEntries, which would otherwise not see the new window through the
    // counter.
    ++m_openWindows;
    setMainSceneInactive(true);
    updateEntries();
    // The filter is the window's child and goes with it; the main window forgets it then.
    connect(window, &QObject::destroyed, this, [this] {
        // When destroyed is emitted the window's own destructor has already run, so className no
        // longer gives its class and registrationWindowOpen does not find it. The entries can
        // therefore be enabled again right here.
        --m_openWindows;
        if (m_openWindows == 0) setMainSceneInactive(false);
        updateEntries();
    });
    window->show();
    // The group (and scan) chosen in the tree starts as the fixed one.
    if (auto* registration = qobject_cast<RegistrationWindow*>(window); registration && chosen.group) {
        // The transform dialog is no RegistrationWindow, so the cast gives null and this block is
        // skipped for it.
        ScanSelectionWidget* fixed = registration->scanSelector(RegistrationRole::FIXED);
        fixed->setCurrentGroup(chosen.group);
        // The scan is set only if the selector really took the group; otherwise it would be looked
        // for among another group's scans.
        if (chosen.scan && fixed->currentGroup() == chosen.group) fixed->setCurrentScan(chosen.scan);
    }
    // In front of the main window, with the keyboard; once more after what was queued while
    // the window was made (the end of its scans' load gives the keyboard back to the main
    // window).
    const auto bringForward = [window] {
        window->raise();
        window->activateWindow();
    };
    bringForward();
    // The window is the timer's context object: if it is destroyed before the event loop runs
    // again, the call is dropped and the captured pointer is not used.
    QTimer::singleShot(0, window, bringForward);
}

void WorkflowMenu::setMainSceneInactive(bool inactive) {
    // Without a manager or a main scene there is nothing to draw, and the call does nothing.
    OgreManager* manager = OgreManager::instance();
    Scene* scene = manager ? manager->findScene("Main_Scene") : nullptr;
    if (!scene) return;
    scene->inactive = inactive;
    // The flag is stored in any case; while updates are blocked, only the refresh is left out.
    if (scene->updateBlockCount < 1) scene->refreshRenderObjects();
}

void WorkflowMenu::onMergeUsingConstraintsActionTriggered() {
    runGuarded(parentWidget(), "Merge using Constraints",
               tr("The registration window could not be opened.\nCheck the Log for more "
                  "information."),
               [this] {
                   openRegistrationWindow(
                       new MergeUsingConstraintsMainWindow(Application::instance()->mainWidget()));
               });
}

void WorkflowMenu::onMergeUsingTransformToolsActionTriggered() {
    runGuarded(parentWidget(), "Merge using Transform Tools",
               tr("The registration window could not be opened.\nCheck the Log for more "
                  "information."),
               [this] {
                   openRegistrationWindow(new MergeUsingTransformToolsMainWindow(
                       Application::instance()->mainWidget()));
               });
}

void WorkflowMenu::onTransformGroupActionTriggered() {
    runGuarded(parentWidget(), "Transform group",
               tr("The transform group dialog could not be opened.\nCheck the Log for more "
                  "information."),
               [this] {
                   // Sized here because openRegistrationWindow leaves the size of its windows
                   // alone.
                   auto* dialog = new TransformGroupDialog(Application::instance()->mainWidget());
                   dialog->resize(960, 540);
                   openRegistrationWindow(dialog);
               });
}
