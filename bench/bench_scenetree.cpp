// The project tree with 1000 scans (20 groups of 50, every scan shown in the view):
//  - one full repaint of the expanded tree, and one page of scrolling with its repaint;
//    anchor: the same rows, texts and pictures in a QStandardItemModel, the cheapest
//    model Qt has, painted by the same view class;
//  - toggling the visibility of a group of 50 scans, with the number of scene refreshes
//    it causes (counter "refreshes": must be 1 per toggle).
// Runs on Qt's offscreen platform.
#include "app/application/application.h"
#include "app/jobs/blockablescene.h"
#include "app/settings/settings.h"
#include "app/workspace/workspacedocument.h"
#include "gui/scenetree/scenetreedisplay.h"
#include "gui/scenetree/standardscenegroupstreemodel.h"
#include "gui/scenetree/standardscenegroupstreeview.h"

#include <QApplication>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QUndoStack>

#include <benchmark/benchmark.h>

#include <map>
#include <memory>

namespace {

// Stands in for a real scene: nothing is drawn, and a refresh request only adds one to a counter,
// so BM_ToggleGroupOf50 can tell how many refreshes a toggle set off.
class CountingScene : public BlockableScene {
public:
    // Handed out by reference, so the caller changes this scene's own count rather than a copy.
    int& updateBlockingCount() override { return count; }
    void refreshRenderObjects() override { ++refreshes; }
    int count = 0;
    long refreshes = 0;
};

// Every scan is shown, half of them in uniform colours.
class ShownDisplay : public SceneTreeDisplay {
public:
    bool hasScene() const override { return true; }
    BlockableScene* blockableScene() override { return &scene; }
    bool hasScanObject(TolvOmbrin::Scan*) const override { return true; }
    // The map holds hidden scans only. It starts empty, so a scan is visible until setScanVisible
    // enters it, and showing it again erases the entry. The test is for the key; the stored bool
    // is not read.
    bool isScanVisible(TolvOmbrin::Scan* s) const override { return !hidden.count(s); }
    void setScanVisible(TolvOmbrin::Scan* s, bool visible) override {
        if (visible)
            hidden.erase(s);
        else
            hidden[s] = true;
    }
    bool cloneScanObject(TolvOmbrin::Scan*) override { return false; }
    void createScanObject(TolvOmbrin::Scan*, const QColor&) override {}
    int colourMode(TolvOmbrin::Scan* s) const override { return s->index % 2 ? Uniform : Default; }
    void setColourMode(TolvOmbrin::Scan*, int) override {}
    QColor uniformColour(TolvOmbrin::Scan* s) const override {
        // The modulo keeps the palette index within 0 to 19 for groups of 50: index 27 takes
        // colour 7.
        return StandardSceneGroupsTreeModel::paletteColour(s->index % 20);
    }
    void setUniformColour(TolvOmbrin::Scan*, const QColor&) override {}
    bool isBubbleViewShown(TolvOmbrin::Scan*) const override { return false; }
    void setBubbleViewShown(TolvOmbrin::Scan*, bool) override {}
    void highlightOnly(const std::vector<TolvOmbrin::Scan*>&) override {}
    bool isClean() const override { return false; }
    void frameShownScans() override {}
    void viewFrom(const std::vector<TolvOmbrin::Scan*>&, const Eigen::Vector3d&) override {}
    void reloadBubbleViewTextures(const std::vector<TolvOmbrin::Scan*>&) override {}

    CountingScene scene;
    std::map<TolvOmbrin::Scan*, bool> hidden;
};

// Fills the application's document with the groups and scans first and connects the model last, so
// the groups are already in place when connectToDocument runs.
struct Fixture {
    Fixture() {
        Application* app = Application::instance();
        app->setWorkspaceDocument(new WorkspaceDocument);
        app->setUndoStack(new QUndoStack);
        app->setSettings(new Settings(false, true));
        WorkspaceDocument* d = app->workspaceDocument();
        for (int g = 0; g < 20; ++g) {
            auto group = std::make_shared<TolvOmbrin::ScansGroup>("Site " + std::to_string(g));
            // Numbers run on across groups: group 3, scan 7 is station_157. Every third scan of a
            // group, from scan 0 on, gets .e57 (17 of 50), the rest .kcl.
            for (int s = 0; s < 50; ++s)
                group->addScan(std::make_shared<TolvOmbrin::Scan>(group.get(),
                                                                  "/survey/Data/station_" +
                                                                      std::to_string(g * 50 + s) +
                                                                      (s % 3 ? ".kcl" : ".e57"),
                                                                  s));
            d->insertGroup(g, group);
        }
        model = std::make_unique<StandardSceneGroupsTreeModel>(&display);
        model->connectToDocument();
    }
    // Declared before the model, which is given its address: members are destroyed in reverse
    // order, so the display outlives the model.
    ShownDisplay display;
    std::unique_ptr<StandardSceneGroupsTreeModel> model;
};

// Built on the first call, which must come after main has created the Application, since the
// constructor uses its instance. All benchmarks share this one object, so visibility changed by
// one is seen by those that run later.
Fixture& fixture() {
    static Fixture f;
    return f;
}

// The anchor: the model's rows copied once into standard items.
std::unique_ptr<QStandardItemModel> copyOf(QAbstractItemModel& source) {
    auto copy = std::make_unique<QStandardItemModel>(0, 3);
    for (int g = 0; g < source.rowCount(); ++g) {
        QList<QStandardItem*> row;
        for (int c = 0; c < 3; ++c) {
            auto* item = new QStandardItem;
            const QModelIndex index = source.index(g, c);
            // Only these three roles are copied, as values at this moment; later changes in the
            // source do not reach the copy.
            for (int role : {Qt::DisplayRole, Qt::DecorationRole, Qt::CheckStateRole})
                item->setData(index.data(role), role);
            row << item;
        }
        const QModelIndex parent = source.index(g, 0);
        for (int s = 0; s < source.rowCount(parent); ++s) {
            QList<QStandardItem*> child;
            for (int c = 0; c < 3; ++c) {
                auto* item = new QStandardItem;
                const QModelIndex index = source.index(s, c, parent);
                for (int role : {Qt::DisplayRole, Qt::DecorationRole, Qt::CheckStateRole})
                    item->setData(index.data(role), role);
                child << item;
            }
            // Children hang under the column 0 item, matching the source, where they are read from
            // the column 0 index. appendRow hands the items over to the model, which frees them.
            row[0]->appendRow(child);
        }
        copy->appendRow(row);
    }
    return copy;
}

// Building, expanding and first showing the view happen before the loop, so only scrolling and
// painting are timed.
void runRepaint(benchmark::State& state, QAbstractItemModel& model, bool scroll) {
    StandardSceneGroupsTreeView view;
    view.setModel(&model);
    view.resize(420, 900);
    view.expandAll();
    view.show();
    QCoreApplication::processEvents();
    QScrollBar* bar = view.verticalScrollBar();
    for (auto _ : state) {
        // Jumps back to the top when a whole further page would pass the end. With a page of 40
        // and a maximum of 100 the positions are 0, 40, 80, 0.
        if (scroll)
            bar->setValue(bar->value() + bar->pageStep() > bar->maximum()
                              ? 0
                              : bar->value() + bar->pageStep());
        // repaint() paints before it returns. update() would only queue a paint event, and no
        // event loop runs here to deliver it.
        view.viewport()->repaint();
    }
    // 20 group rows plus 20 * 50 scan rows; a fixed figure that must follow the sizes in Fixture.
    state.counters["rows"] = 1020;
}

void BM_TreeRepaint(benchmark::State& state) {
    runRepaint(state, *fixture().model, false);
}
BENCHMARK(BM_TreeRepaint)->Unit(benchmark::kMillisecond);

void BM_TreeScrollPage(benchmark::State& state) {
    runRepaint(state, *fixture().model, true);
}
BENCHMARK(BM_TreeScrollPage)->Unit(benchmark::kMillisecond);

void BM_AnchorStandardModelRepaint(benchmark::State& state) {
    // The copy is made outside the timed loop and outlives the view inside runRepaint.
    auto copy = copyOf(*fixture().model);
    runRepaint(state, *copy, false);
}
BENCHMARK(BM_AnchorStandardModelRepaint)->Unit(benchmark::kMillisecond);

void BM_AnchorStandardModelScrollPage(benchmark::State& state) {
    auto copy = copyOf(*fixture().model);
    runRepaint(state, *copy, true);
}
BENCHMARK(BM_AnchorStandardModelScrollPage)->Unit(benchmark::kMillisecond);

void BM_ToggleGroupOf50(benchmark::State& state) {
    Fixture& f = fixture();
    const QModelIndex group = f.model->index(3, 0);
    // The scene is shared, so refreshes counted earlier are subtracted.
    const long before = f.display.scene.refreshes;
    bool on = false;
    long toggles = 0;
    for (auto _ : state) {
        f.model->setData(group, int(on ? Qt::Checked : Qt::Unchecked), Qt::CheckStateRole);
        on = !on;
        ++toggles;
    }
    // An average over the run: 200 refreshes in 200 toggles give 1, whereas one refresh per scan
    // would give 50.
    state.counters["refreshes"] =
        benchmark::Counter(double(f.display.scene.refreshes - before) / double(toggles));
}
// Registered last, because an odd number of toggles leaves the group unchecked in the shared
// fixture, and the repaint runs should see every scan shown.
BENCHMARK(BM_ToggleGroupOf50)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    // Must precede the Application, as Qt picks its platform plugin when the application object is
    // constructed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    registerWorkspaceMetaTypes();
    Application app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
