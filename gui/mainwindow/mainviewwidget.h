#pragma once

#include <QWidget>

class Scene;
namespace Ogre {
class RenderWindow;
class Viewport;
}  // namespace Ogre

// The main window's 3D view: a native child window into which Ogre draws the main scene
// through its camera. (The camera controllers and picking arrive with the full render
// widget; this view shows the scene from a fixed camera.)
class MainViewWidget : public QWidget {
    Q_OBJECT

public:
    explicit MainViewWidget(QWidget* parent = nullptr);
    ~MainViewWidget() override;

    QPaintEngine* paintEngine() const override { return nullptr; }

    Ogre::RenderWindow* renderWindow() const { return m_renderWindow; }
    void setRenderWindow(Ogre::RenderWindow* window);
    Scene* scene() const { return m_scene; }
    void setScene(Scene* scene);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    Ogre::RenderWindow* m_renderWindow = nullptr;  // owned by the Ogre root
    Ogre::Viewport* m_viewport = nullptr;          // owned by the render window
    Scene* m_scene = nullptr;                      // owned by the Ogre manager
};
