#pragma once

#include "gui/scenetree/scenetreedisplay.h"

#include <string>

class Scene;
class ScanRenderObject;

// The project tree's 3D view in Ogre: the scene of the given name, looked up in the Ogre
// manager on every call (none while the 3D engine is not running), and its camera.
class OgreSceneTreeDisplay : public SceneTreeDisplay {
public:
    explicit OgreSceneTreeDisplay(std::string sceneName = "Main_Scene");

    Scene* scene() const;
    // The view counts as clean again once the project it showed is gone.
    void setClean(bool clean) { m_clean = clean; }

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
    bool isClean() const override { return m_clean; }
    void frameShownScans() override;
    void viewFrom(const std::vector<TolvOmbrin::Scan*>& scans,
                  const Eigen::Vector3d& direction) override;
    void reloadBubbleViewTextures(const std::vector<TolvOmbrin::Scan*>& scans) override;

private:
    ScanRenderObject* object(TolvOmbrin::Scan* scan) const;

    std::string m_sceneName;
    bool m_clean = true;
};
