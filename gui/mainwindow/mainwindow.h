#pragma once

#include <QMainWindow>

class QDockWidget;
class QToolBar;
class LogWidget;
class MainSceneFollowUp;
class WorkspacePropertiesWidget;

// The application's one top-level window: the 3D view in the middle, the log at the bottom,
// the project tree, properties and command history tabbed on the left, the menus and a tool
// bar per menu. Finishes its set-up in two deferred steps: the menus on the first pass of
// the event loop, then on Application::initialized the saved layout and the 3D view.
class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    explicit MainWindow(Qt::WindowFlags flags = {});
    ~MainWindow() override;

    QWidget* renderWidget() const { return m_renderWidget; }
    QDockWidget* logDock() const { return m_logDock; }
    QDockWidget* workspaceDock() const { return m_workspaceDock; }
    QDockWidget* workspacePropertiesDock() const { return m_workspacePropertiesDock; }
    QDockWidget* commandHistoryDock() const { return m_commandHistoryDock; }
    LogWidget* logWidget() const;

    // What the window shows when the 3D engine starts; the viewport supplies it.
    using ViewInitializer = void (*)(MainWindow& window);
    static void setViewInitializer(ViewInitializer initializer);
    // Replaces the central view (the placeholder until the 3D view exists).
    void setRenderWidget(QWidget* widget);

public slots:
    void restoreLayout();
    void saveLayout();
    void createMenus();
    void createToolBars();
    void updateWindowTitle();
    void onApplicationInitialized();

public:
    QToolBar* toolBarFromMenu(const QString& menuName, int iconSize);

protected:
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    // Asks before a changed project is dropped; false when the user keeps it.
    bool confirmCloseProject();

    QWidget* m_renderWidget = nullptr;
    QDockWidget* m_logDock = nullptr;
    QDockWidget* m_workspaceDock = nullptr;
    QDockWidget* m_workspacePropertiesDock = nullptr;
    QDockWidget* m_commandHistoryDock = nullptr;
    QWidget* m_centralWidget = nullptr;
    MainSceneFollowUp* m_sceneFollowUp = nullptr;  // child
    bool m_menusCreated = false;
};
