#pragma once

#include "app/workspace/workspacedocument.h"

#include <QObject>

class MainViewWidget;
class Scene;

// Keeps the scene "Main_Scene" in step with the project: group nodes, the render objects of
// removed scans, moved scans, reloaded bubble views and the markers of constraint points.
// The scene is looked up by name on every signal; without it (no 3D engine) nothing happens.
class MainSceneFollowUp : public QObject {
    Q_OBJECT

public:
    // Also reports a failed refresh of any scene (kept by the scene after a blocked update)
    // in a warning over the parent window, once the event loop runs again.
    MainSceneFollowUp(WorkspaceDocument* document, QObject* parent);
    ~MainSceneFollowUp() override;

    // The view whose clean state follows the removal of the last group; may be null.
    void setView(MainViewWidget* view) { m_view = view; }

private:
    static Scene* mainScene();
    void removeScanObjects(Scene* scene, TolvOmbrin::Scan* scan);
    void updatePoint(int index, RegistrationRole role, int flags);

    WorkspaceDocument* m_document;
    MainViewWidget* m_view = nullptr;
};
