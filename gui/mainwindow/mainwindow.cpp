/*
 * Builds the main window in stages. The constructor sets up the docks around a placeholder, the
 * event loop then adds menus and tool bars, and the Application's initialized signal restores the
 * saved layout and puts a 3D view in the placeholder's place. Views are exchanged through
 * setRenderWidget(), so m_renderWidget is the one place that knows the current one. Closing runs
 * the other way: the project is closed first, then the layout is saved, the view lets go of the
 * scene and the scene is destroyed.
 */
#include "gui/mainwindow/mainwindow.h"

#include "app/application/application.h"
#include "app/projectfiles/projecthold.h"
#include "app/settings/settings.h"
#include "app/workspace/workspacedocument.h"
#include "gui/log/logwidget.h"
#include "gui/mainwindow/mainscenefollowup.h"
#include "gui/mainwindow/mainviewwidget.h"
#include "gui/menus/editmenu.h"
#include "gui/menus/filemenu.h"
#include "gui/menus/helpmenu.h"
#include "gui/menus/toolsmenu.h"
#include "gui/menus/viewmenu.h"
#include "gui/menus/workflowmenu.h"
#include "gui/properties/workspacepropertieswidget.h"
#include "gui/scenetree/projecttree.h"
#include "gui/widgets/dockwidgettitlebar.h"
#include "viewport/ogre/ogremanager.h"
#include "viewport/scene/scene.h"

#include <QCloseEvent>
#include <QDir>
#include <QDockWidget>
#include <QHeaderView>
#include <QLabel>
#include <QMenuBar>
#include <QToolBar>
#include <QTreeView>
#include <QUndoStack>
#include <QUndoView>
#include <QVBoxLayout>

namespace {

// Shared by all windows and read when the Application reports that it is initialized, so it has to
// be set before that.
MainWindow::ViewInitializer gViewInitializer = nullptr;

// Stands in the middle of the window until the 3D view is created.
QWidget* makePlaceholderView(QWidget* parent) {
    auto* view = new QLabel(QObject::tr("3D view"), parent);
    view->setAlignment(Qt::AlignCenter);
    view->setMinimumSize(320, 240);
    view->setObjectName(QStringLiteral("MWRenderWidget"));
    return view;
}

}  // namespace

MainWindow::MainWindow(Qt::WindowFlags flags) : QMainWindow(nullptr, flags) {
    Application* app = Application::instance();
    WorkspaceDocument* document = app->workspaceDocument();
    QUndoStack* stack = app->undoStack();

    m_renderWidget = makePlaceholderView(this);
    m_logDock = new QDockWidget(this);
    m_workspaceDock = new QDockWidget(this);
    m_workspacePropertiesDock = new QDockWidget(this);
    m_commandHistoryDock = new QDockWidget(this);
    m_centralWidget = new QWidget(this);
    auto* menuBar = new QMenuBar(this);
    // The full log view: past 1000 lines it trims 100 at a time. The 0 makes it not secondary, so
    // it can save the log and asks before it is cleared.
    auto* log = new LogWidget(1000, 0);
    auto* tree = createProjectTree(this);
    auto* properties = new WorkspacePropertiesWidget();
    auto* history = new QUndoView(stack);

    if (app)
        connect(app, &Application::initialized, this, [this] {
            // Comes before the 3D view is created, so that the view goes into a window that
            // already has its restored layout.
            restoreLayout();
            onApplicationInitialized();
        });
    connect(document, &WorkspaceDocument::filePathChanged, this, &MainWindow::updateWindowTitle);
    connect(ProjectHold::of(*document), &ProjectHold::readOnlyChanged, this,
            &MainWindow::updateWindowTitle);
    // The window is passed as parent, so it owns the follow-up and refresh warnings appear over
    // it.
    m_sceneFollowUp = new MainSceneFollowUp(document, this);
    connect(stack, &QUndoStack::cleanChanged, this, &MainWindow::updateWindowTitle);

    // The names are more than labels: restoreState() matches docks by object name, and LogWidget
    // finds "LogDock" by it. A renamed dock would lose its saved place.
    const struct {
        QDockWidget* dock;
        QWidget* content;
        Qt::DockWidgetAreas areas;
        const char* name;
        QString title;
    } docks[] = {
        {m_logDock, log, Qt::BottomDockWidgetArea, "LogDock", tr("Log")},
        {m_workspaceDock, tree, Qt::LeftDockWidgetArea | Qt::RightDockWidgetArea, "WorkspaceDock",
         tr("Project")},
        {m_workspacePropertiesDock, properties, Qt::LeftDockWidgetArea | Qt::RightDockWidgetArea,
         "WorkspacePropertiesDock", tr("Properties")},
        {m_commandHistoryDock, history, Qt::LeftDockWidgetArea | Qt::RightDockWidgetArea,
         "CommandHistoryDock", tr("Command History")},
    };
    for (const auto& d : docks) {
        d.dock->setWidget(d.content);
        d.dock->setAllowedAreas(d.areas);
        d.dock->setObjectName(QLatin1String(d.name));
        d.dock->setWindowTitle(d.title);
        d.dock->setTitleBarWidget(new DockWidgetTitleBar(d.dock));
    }

    menuBar->setObjectName(QStringLiteral("MenuBar"));
    auto* centralLayout = new QVBoxLayout(m_centralWidget);
    centralLayout->addWidget(m_renderWidget);
    setObjectName(QStringLiteral("MainWindow"));
    updateWindowTitle();

    setTabPosition(Qt::AllDockWidgetAreas, QTabWidget::North);
    setCentralWidget(m_centralWidget);
    setMenuBar(menuBar);
    addDockWidget(Qt::BottomDockWidgetArea, m_logDock);
    addDockWidget(Qt::LeftDockWidgetArea, m_workspaceDock);
    addDockWidget(Qt::LeftDockWidgetArea, m_commandHistoryDock);
    addDockWidget(Qt::LeftDockWidgetArea, m_workspacePropertiesDock);
    // The two calls chain three docks into one group of tabs, and raise() then puts the project
    // tab in front.
    tabifyDockWidget(m_workspaceDock, m_workspacePropertiesDock);
    tabifyDockWidget(m_workspacePropertiesDock, m_commandHistoryDock);
    m_workspaceDock->raise();
    resize(1280, 800);

    // Menus wait for the event loop, so that they see every service of the Application.
    auto* step = new QObject();
    connect(step, &QObject::destroyed, this, &MainWindow::createMenus);
    step->deleteLater();
}

MainWindow::~MainWindow() = default;

LogWidget* MainWindow::logWidget() const {
    return qobject_cast<LogWidget*>(m_logDock->widget());
}

void MainWindow::setViewInitializer(ViewInitializer initializer) {
    gViewInitializer = initializer;
}

// Takes over the new widget and deletes the old one, so pointers to the earlier view are dangling
// after the call. Null or the current widget changes nothing.
void MainWindow::setRenderWidget(QWidget* widget) {
    if (!widget || widget == m_renderWidget) return;
    widget->setObjectName(QStringLiteral("MWRenderWidget"));
    // The layout hands back the item that held the old widget: it is ours to delete.
    delete m_centralWidget->layout()->replaceWidget(m_renderWidget, widget);
    delete m_renderWidget;
    m_renderWidget = widget;
}

void MainWindow::createMenus() {
    // Both the deferred step of the constructor and confirmCloseProject() come here, in either
    // order; without the flag the second call would add every menu twice.
    if (m_menusCreated) return;
    m_menusCreated = true;
    QMenuBar* bar = menuBar();
    bar->addMenu(new FileMenu(this));
    bar->addMenu(new EditMenu(this));
    bar->addMenu(new ViewMenu(this));
    bar->addMenu(new WorkflowMenu(this));
    bar->addMenu(new ToolsMenu(this));
    bar->addMenu(new HelpMenu(this));
    // Tool bars are filled from the menus' actions, so the menus have to exist first.
    createToolBars();
}

void MainWindow::createToolBars() {
    const int size = Application::instance()->settings()->getInt("Interface", "ToolBarIconsSize");
    for (const char* name : {"FileMenu", "EditMenu", "WorkflowMenu", "ToolsMenu", "HelpMenu"})
        if (QToolBar* bar = toolBarFromMenu(QLatin1String(name), size)) {
            // Without icons in the resources a menu gives an empty bar: leave it out.
            if (bar->actions().isEmpty())
                delete bar;
            else
                addToolBar(bar);
        }
}

// Returns null if the window has no menu of that name. The bar shares the menu's QAction objects,
// so a disabled or changed action looks the same in both places; separators and actions without an
// icon are left out.
QToolBar* MainWindow::toolBarFromMenu(const QString& menuName, int iconSize) {
    auto* menu = findChild<QMenu*>(menuName, Qt::FindDirectChildrenOnly);
    if (!menu) return nullptr;
    auto* bar = new QToolBar(menu->title(), this);
    // Named after its menu, so that the saved window state places it again.
    bar->setObjectName(menuName + QStringLiteral("ToolBar"));
    bar->setIconSize(QSize(iconSize, iconSize));
    for (QAction* action : menu->actions())
        if (!action->isSeparator() && !action->icon().isNull()) bar->addAction(action);
    return bar;
}

// Qt returns binary data, which is stored as Base64 text. The 0 given to saveState() is a version
// number, and restoreState() refuses a state saved with a different one.
void MainWindow::saveLayout() {
    Settings* settings = Application::instance()->settings();
    settings->set("Interface", "MainWindowGeometry", saveGeometry().toBase64().toStdString());
    settings->set("Interface", "MainWindowState", saveState(0).toBase64().toStdString());
    settings->set("Interface", "CentralWidgetGeometry",
                  m_centralWidget->saveGeometry().toBase64().toStdString());
    settings->save();
}

// An empty or unreadable value makes Qt's restore calls fail without changing anything, so the
// window keeps the size and dock places set by the constructor.
void MainWindow::restoreLayout() {
    Settings* settings = Application::instance()->settings();
    const auto read = [settings](const char* key) {
        return QByteArray::fromBase64(
            QByteArray::fromStdString(settings->getString("Interface", key)));
    };
    restoreGeometry(read("MainWindowGeometry"));
    restoreState(read("MainWindowState"), 0);
    m_centralWidget->restoreGeometry(read("CentralWidgetGeometry"));
}

// Runs on a change of path, of the read-only state or of the undo stack's clean state. A changed
// project gives "Name 1.0 (path*)", while one without a path shows no star.
void MainWindow::updateWindowTitle() {
    Application* app = Application::instance();
    const QString path = app->workspaceDocument()->filePath();
    QString suffix;
    if (!path.isEmpty())
        suffix = QStringLiteral(" (%1%2)").arg(
            QDir::toNativeSeparators(path),
            app->undoStack()->isClean() ? QString() : QStringLiteral("*"));
    // A project another program has open cannot be saved under its own name: say so where
    // the user looks for the project's name.
    if (ProjectHold::isReadOnly(*app->workspaceDocument())) suffix += tr(" [Read-Only]");
    // The three values go in with a single arg() call, so a "%1" inside the path is not taken for
    // a placeholder.
    setWindowTitle(QStringLiteral("%1 %2%3").arg(QCoreApplication::applicationName(),
                                                 QCoreApplication::applicationVersion(), suffix));
}

void MainWindow::onApplicationInitialized() {
    // Kept only to compare addresses: the initializer may call setRenderWidget(), which deletes
    // this widget. If m_renderWidget differs afterwards, a view has been supplied and the simpler
    // one below is not made.
    QWidget* placeholder = m_renderWidget;
    if (gViewInitializer) gViewInitializer(*this);
    OgreManager* manager = OgreManager::instance();
    if (!manager || m_renderWidget != placeholder || qobject_cast<MainViewWidget*>(m_renderWidget))
        return;
    auto* view = new MainViewWidget(m_centralWidget);
    setRenderWidget(view);
    view->show();
    Ogre::RenderWindow* window = nullptr;
    try {
        window = manager->createRenderWindow(view);
    } catch (const std::exception& e) {
        // Without a render window the program cannot show a project.
        QMessageLogger().fatal("%s", e.what());
    }
    // Has to come before setScene(), which ignores a scene as long as the view has no render
    // window.
    view->setRenderWindow(window);
    OgreManager::createMaterials();
    auto* scene = new Scene(manager->root(), "Main_Scene");
    manager->addScene(scene);
    Settings* settings = Application::instance()->settings();
    // The limits are set before the view gets the scene, so it is not shown with other values
    // first.
    scene->pointsLimit = uint32_t(settings->getInt("Rendering", "RenderWidgetPointsLimit"));
    scene->inactivePointsLimit =
        uint32_t(settings->getInt("Rendering", "RenderWidgetInactivePointsLimit"));
    view->setScene(scene);
    m_sceneFollowUp->setView(view);
}

bool MainWindow::event(QEvent* event) {
    // 3D-mouse motion and button events go to the view while this window is active.
    if (event->type() == QEvent::Type(3103) || event->type() == QEvent::Type(3104)) {
        // sendEvent() delivers at once, so the event is handled before this returns. In an
        // inactive window the event is dropped, but it still counts as handled and goes no
        // further.
        if (isActiveWindow() && m_renderWidget) QCoreApplication::sendEvent(m_renderWidget, event);
        return true;
    }
    return QMainWindow::event(event);
}

bool MainWindow::confirmCloseProject() {
    // The File menu's Exit asks to save a changed project; a failed save or a cancel keeps
    // the project open and the window with it.
    createMenus();
    // createMenus() comes first because the window may be closed before the event loop has built
    // the menus, and there would then be no FileMenu to find.
    auto* fileMenu = findChild<FileMenu*>(QStringLiteral("FileMenu"), Qt::FindDirectChildrenOnly);
    if (fileMenu && FileMenu::projectIsOpen()) fileMenu->closeProject();
    // Asks again instead of trusting the call: the project is still open if the user cancelled or
    // the save failed.
    return !FileMenu::projectIsOpen();
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (!confirmCloseProject()) {
        event->ignore();
        return;
    }
    // Saved only once closing is certain, and while the docks and the central widget are still in
    // place.
    saveLayout();
    // The viewport refers to the scene's camera, so it has to go before destroyScene() below.
    if (auto* view = qobject_cast<MainViewWidget*>(m_renderWidget)) view->setScene(nullptr);
    // The slot is looked up by name, so this works for a view class that has it and passes over
    // one that has not, such as the placeholder. Renaming the slot would skip the release without
    // an error.
    if (m_renderWidget && m_renderWidget->metaObject()->indexOfSlot("releaseScene()") >= 0)
        QMetaObject::invokeMethod(m_renderWidget, "releaseScene");
    if (OgreManager* manager = OgreManager::instance()) manager->destroyScene("Main_Scene");
    event->accept();
}
