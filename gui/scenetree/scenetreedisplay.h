#pragma once

#include <QColor>

#include <Eigen/Core>

#include <vector>

class BlockableScene;
namespace TolvOmbrin {
class Scan;
}

// What the project tree does to the 3D view it drives: the scan render objects of the view's
// scene, its refresh and its camera. The main window hands the tree the Ogre implementation;
// tests hand it a recording one. GUI thread only.
class SceneTreeDisplay {
public:
    enum ColourMode { Default = 0, Uniform = 1 };

    virtual ~SceneTreeDisplay();

    // False while the view has no scene; every other call then does nothing.
    virtual bool hasScene() const = 0;
    // The scene's refresh, for SceneUpdateBlocker and the scene's block count.
    virtual BlockableScene* blockableScene() = 0;

    virtual bool hasScanObject(TolvOmbrin::Scan* scan) const = 0;
    virtual bool isScanVisible(TolvOmbrin::Scan* scan) const = 0;
    virtual void setScanVisible(TolvOmbrin::Scan* scan, bool visible) = 0;
    // Copies the scan's render object of another scene into this one, prepared and visible;
    // false when no other scene shows the scan.
    virtual bool cloneScanObject(TolvOmbrin::Scan* scan) = 0;
    // Makes a visible render object for a converted scan whose cloud is in the cache, with
    // the uniform colour given (the colouring stays default). Throws what the render object
    // throws for an unreadable file.
    virtual void createScanObject(TolvOmbrin::Scan* scan, const QColor& uniformColour) = 0;

    virtual int colourMode(TolvOmbrin::Scan* scan) const = 0;
    virtual void setColourMode(TolvOmbrin::Scan* scan, int mode) = 0;
    virtual QColor uniformColour(TolvOmbrin::Scan* scan) const = 0;
    virtual void setUniformColour(TolvOmbrin::Scan* scan, const QColor& colour) = 0;
    bool isUniformlyColoured(TolvOmbrin::Scan* scan) const { return colourMode(scan) == Uniform; }
    virtual bool isBubbleViewShown(TolvOmbrin::Scan* scan) const = 0;
    virtual void setBubbleViewShown(TolvOmbrin::Scan* scan, bool shown) = 0;
    // Highlights exactly the given scans' render objects (none for an empty list).
    virtual void highlightOnly(const std::vector<TolvOmbrin::Scan*>& scans) = 0;

    // Camera. A clean view has not been framed since it was made or emptied.
    virtual bool isClean() const = 0;
    // Frames the camera on every shown scan and marks the view as no longer clean.
    virtual void frameShownScans() = 0;
    // Places the camera on the side of the scans' common box that direction points to; the
    // zero direction looks from inside the one scan's bubble view.
    virtual void viewFrom(const std::vector<TolvOmbrin::Scan*>& scans,
                          const Eigen::Vector3d& direction) = 0;

    // Reloads the bubble-view texture of the scans in every scene that shows them: the main
    // view its thumbnail, other views the full image.
    virtual void reloadBubbleViewTextures(const std::vector<TolvOmbrin::Scan*>& scans) = 0;
};
