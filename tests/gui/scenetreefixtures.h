#pragma once

#include "app/jobs/blockablescene.h"
#include "gui/scenetree/scenetreedisplay.h"

#include <QString>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

class WorkspaceDocument;
namespace TolvOmbrin {
class ScansGroup;
}

namespace SceneTreeFixtures {

// A scene that counts its refreshes.
class CountingScene : public BlockableScene {
public:
    int& updateBlockingCount() override { return blockCount; }
    void refreshRenderObjects() override { ++refreshes; }
    int blockCount = 0;
    int refreshes = 0;
};

// A 3D view that keeps its render objects as plain records.
class FakeDisplay : public SceneTreeDisplay {
public:
    struct Object {
        bool visible = true;
        int colourMode = Default;
        QColor uniform;
        bool bubbleView = true;
        bool highlighted = false;
    };

    bool hasScene() const override { return sceneExists; }
    BlockableScene* blockableScene() override { return &scene; }
    bool hasScanObject(TolvOmbrin::Scan* scan) const override { return objects.count(scan) > 0; }
    bool isScanVisible(TolvOmbrin::Scan* scan) const override {
        return objects.count(scan) && objects.at(scan).visible;
    }
    void setScanVisible(TolvOmbrin::Scan* scan, bool visible) override {
        objects.at(scan).visible = visible;
    }
    bool cloneScanObject(TolvOmbrin::Scan*) override { return false; }
    void createScanObject(TolvOmbrin::Scan* scan, const QColor& colour) override {
        Object o;
        o.uniform = colour;
        objects[scan] = o;
        created.push_back(scan);
    }
    int colourMode(TolvOmbrin::Scan* scan) const override {
        return objects.count(scan) ? objects.at(scan).colourMode : Default;
    }
    void setColourMode(TolvOmbrin::Scan* scan, int mode) override {
        objects.at(scan).colourMode = mode;
    }
    QColor uniformColour(TolvOmbrin::Scan* scan) const override {
        return objects.count(scan) ? objects.at(scan).uniform : QColor();
    }
    void setUniformColour(TolvOmbrin::Scan* scan, const QColor& c) override {
        objects.at(scan).uniform = c;
    }
    bool isBubbleViewShown(TolvOmbrin::Scan* scan) const override {
        return objects.count(scan) && objects.at(scan).bubbleView;
    }
    void setBubbleViewShown(TolvOmbrin::Scan* scan, bool shown) override {
        objects.at(scan).bubbleView = shown;
    }
    void highlightOnly(const std::vector<TolvOmbrin::Scan*>& scans) override {
        for (auto& entry : objects)
            entry.second.highlighted =
                std::find(scans.begin(), scans.end(), entry.first) != scans.end();
    }
    bool isClean() const override { return clean; }
    void frameShownScans() override {
        ++framings;
        clean = false;
    }
    void viewFrom(const std::vector<TolvOmbrin::Scan*>& scans,
                  const Eigen::Vector3d& direction) override {
        views.push_back({scans, direction});
    }
    void reloadBubbleViewTextures(const std::vector<TolvOmbrin::Scan*>& scans) override {
        reloaded.insert(reloaded.end(), scans.begin(), scans.end());
    }

    bool sceneExists = true;
    bool clean = true;
    int framings = 0;
    CountingScene scene;
    std::map<TolvOmbrin::Scan*, Object> objects;
    std::vector<TolvOmbrin::Scan*> created;
    std::vector<std::pair<std::vector<TolvOmbrin::Scan*>, Eigen::Vector3d>> views;
    std::vector<TolvOmbrin::Scan*> reloaded;
};

// Fresh Application services for a test: document, undo stack, settings and a point-cloud
// cache of 64 MB.
void resetServices();

// Appends a group of scans with the given file paths (numbers 0, 1, ...).
std::shared_ptr<TolvOmbrin::ScansGroup> addGroup(const std::string& name,
                                                 const std::vector<std::string>& paths);
// Appends a group of n scans named "<name>_<i>.kcl" in folder (files are not written).
std::shared_ptr<TolvOmbrin::ScansGroup> addGroup(const std::string& name, int n,
                                                 const std::string& folder = "/nowhere");

// Writes a native cloud of n points at path.
void writeCloud(const std::filesystem::path& path, int n);

// Adds a constraint between two scans with set positions.
void addConstraint(TolvOmbrin::Scan* fixed, TolvOmbrin::Scan* moving);

WorkspaceDocument& document();

}  // namespace SceneTreeFixtures
