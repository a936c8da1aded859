/*
 * Builds the state that scene tree tests start from: fresh application services, groups of scans,
 * cloud files on disk and constraints. The helpers that add groups and constraints work on the
 * document of the one Application instance, so resetServices has to run before them.
 */
#include "tests/gui/scenetreefixtures.h"

#include "app/application/application.h"
#include "app/cache/pointcloudcache.h"
#include "app/workspace/workspacedocument.h"
#include "tests/gui/guitestapplication.h"
#include "tolvcore/objectsystems/functionlist.h"
#include "tests/tolvmvs/src/tolvombrin/kclfixtures.h"

#include <gtest/gtest.h>

namespace SceneTreeFixtures {

void resetServices() {
    TolvCore::initList().runAll();  // the class factory that reads native clouds
    Application& app = guiTestApplication();
    resetGuiTestApplication();
    app.setPointCloudCache(new PointCloudCache(64ull << 20));
}

WorkspaceDocument& document() {
    return *Application::instance()->workspaceDocument();
}

std::shared_ptr<TolvOmbrin::ScansGroup> addGroup(const std::string& name,
                                                 const std::vector<std::string>& paths) {
    auto group = std::make_shared<TolvOmbrin::ScansGroup>(name);
    for (size_t i = 0; i < paths.size(); ++i) {
        auto scan = std::make_shared<TolvOmbrin::Scan>(group.get(), paths[i], int(i));
        const size_t dot = paths[i].rfind('.');
        // Replaces the suffix: "/d/first.kcl" gives "/d/first.qbx". A path without a dot is kept
        // whole, because substr accepts npos as a length.
        scan->bubbleViewFilePath = paths[i].substr(0, dot) + ".qbx";
        group->addScan(scan);
    }
    // Inserted at the end with its scans already in place, so a group's index is the number of
    // groups added before it.
    document().insertGroup(document().groupCount(), group);
    return group;
}

std::shared_ptr<TolvOmbrin::ScansGroup> addGroup(const std::string& name, int n,
                                                 const std::string& folder) {
    // For example, "Two" with n = 2 gives "/nowhere/Two_0.kcl" and "/nowhere/Two_1.kcl"; n = 0
    // gives an empty group.
    std::vector<std::string> paths;
    for (int i = 0; i < n; ++i)
        paths.push_back(folder + "/" + name + "_" + std::to_string(i) + ".kcl");
    return addGroup(name, paths);
}

void writeCloud(const std::filesystem::path& path, int n) {
    TolvOmbrin::OmbrinContainer container;
    container.addStereoPointCloud(TolvTest::makeCloud("scan", n, 0));
    // A failed ASSERT leaves only this function; the calling test runs on.
    ASSERT_TRUE(container.saveFile(path.string()));
}

void addConstraint(TolvOmbrin::Scan* fixed, TolvOmbrin::Scan* moving) {
    auto c = std::make_shared<Constraint>();
    c->color = 0xFF00FF00u;
    c->points[0].scan = fixed;
    c->points[0].position = Eigen::Vector3d(1, 2, 3);
    c->points[1].scan = moving;
    c->points[1].position = Eigen::Vector3d(1, 2, 3.5);
    document().insertConstraint(document().constraintCount(), c);
}

}  // namespace SceneTreeFixtures
