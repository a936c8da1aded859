#pragma once

#include "gui/scenetree/scenetreedisplay.h"

#include <string>

#include <QPointer>

class QWidget;
class RenderWidget;
class Scene;
class ScanRenderObject;

// The project tree's 3D view in Ogre: the scene of the given name, looked up in the Ogre
// manager on every call (none while the 3D engine is not running), and its camera. The
// camera is placed through the render widget among the window's children that shows the
// scene, so that its controller keeps the new pose; the clean state is that widget's.
class OgreSceneTreeDisplay : public SceneTreeDisplay {
public:
    explicit OgreSceneTreeDisplay(std::string sceneName = "Main_Scene", QWidget* window = nullptr);

    Scene* scene() const;
    // The render widget of the window that shows the scene, or null.
    RenderWidget* view() const;
    // The view counts as clean again once the project it showed is gone.
    void setClean(bool clean);

    bool hasScene() const override;
    BlockableScene* blockableScene() override;
    bool hasScanObject(TolvOmbrin::Scan* scan) const override;
    bool isScanVisible(TolvOmbrin::Scan* scan) const override;
    void setScanVisible(TolvOmbrin::Scan* scan, bool visible) override;
    bool cloneScanObject(TolvOmbrin::Scan* scan) override;
    void createScanObject(TolvOmbrin::Scan* scan, const QColor& uniformColour) override;
    int colourMode(TolvOmbrin::Scan* scan) const override;
    void setColourMode(TolvOmbrin::Scan* scan, int mode) override;
    QColor uniformColour(TolvOmbrin::Scan* scan) const override;
    void setUniformColour(TolvOmbrin::Scan* scan, const QColor& colour) override;
    bool isBubbleViewShown(TolvOmbrin::Scan* scan) const override;
    void setBubbleViewShown(TolvOmbrin::Scan* scan, bool shown) override;
    void highlightOnly(const std::vector<TolvOmbrin::Scan*>& scans) override;
    bool isClean() const override;
    void frameShownScans() override;
    void viewFrom(const std::vector<TolvOmbrin::Scan*>& scans,
                  const Eigen::Vector3d& direction) override;
    void reloadBubbleViewTextures(const std::vector<TolvOmbrin::Scan*>& scans) override;

private:
    ScanRenderObject* object(TolvOmbrin::Scan* scan) const;

    std::string m_sceneName;
    QPointer<QWidget> m_window;
    bool m_clean = true;  // without a render widget
};
