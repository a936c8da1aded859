#pragma once

#include "gui/scenetree/groupstreemodel.h"

#include <QColor>

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

class SceneTreeDisplay;

// The main window's project tree model: the check box of column 0 is the visibility of a
// scan (or of all scans of a group) in the 3D view, column 1 of a scan shows the scanner
// icon in the scan's colouring. Checking a scan the view does not show yet converts it if
// needed, loads its cloud on a worker thread, makes its render object in the next palette
// colour and, the first time anything shows in a clean view, frames the camera once.
class StandardSceneGroupsTreeModel : public GroupsTreeModel {
    Q_OBJECT

public:
    // display: the 3D view the model drives (not owned; may be null until the view exists).
    explicit StandardSceneGroupsTreeModel(SceneTreeDisplay* display, QObject* parent = nullptr);
    ~StandardSceneGroupsTreeModel() override;

    SceneTreeDisplay* display() const { return m_display; }
    void setDisplay(SceneTreeDisplay* display) { m_display = display; }
    // Takes the display and keeps it for the model's life.
    void adoptDisplay(std::unique_ptr<SceneTreeDisplay> display);

    // The tree's own follow-up of the document, then the visibility of moved scans: the view
    // drops a scan's object when the document takes the scan out, so a scan that was shown
    // and comes back (a merge, Explode, automatic registration, an undo) is shown again once
    // the document has settled. Must be connected before the main scene's follow-up, which
    // drops the objects.
    void connectToDocument();

    // The palette of new render objects (Kelly's colours without white and black) and the
    // process-wide counter that walks through it.
    static QColor paletteColour(int entry);
    static uint64_t scanColourCounter();
    // The colour of the next new scan render object of any view, advancing the counter.
    static QColor takeNextPaletteColour();

    // A scan being converted or loaded for showing reads as checked at once, its label
    // saying what is under way.
    QVariant data(const QModelIndex& index, int role) const override;

protected:
    QVariant scanDecoration(const TolvOmbrin::Scan* scan, int column) const override;
    bool setScanDecoration(const TolvOmbrin::Scan* scan, int column,
                           const QVariant& value) override;
    QVariant scanCheckState(const TolvOmbrin::Scan* scan, int column) const override;
    QVariant groupCheckState(const TolvOmbrin::ScansGroup* group, int column) const override;
    bool setScanCheckState(const TolvOmbrin::Scan* scan, int column,
                           const QVariant& value) override;
    bool setGroupCheckState(const TolvOmbrin::ScansGroup* group, int column,
                            const QVariant& value) override;
    bool isItemCheckable(const QModelIndex& index) const override;

private:
    // Loads and creates the scan's render object; false after a failure that was reported.
    // A file that cannot be found is offered for locating: `retry` is then set.
    bool createScanObject(TolvOmbrin::Scan* scan, bool* retry);
    void refreshScene();
    void scheduleFraming();
    void rememberShown(int groupIndex, int scanIndex);
    void scheduleReshow();
    void reshowReturnedScans();

    SceneTreeDisplay* m_display;
    std::unique_ptr<SceneTreeDisplay> m_ownedDisplay;
    bool m_framingScheduled = false;
    // Scans that were shown when the document took them out; weak, so that a scan freed for
    // good (and an address used again) is never taken for one that came back.
    std::unordered_map<const TolvOmbrin::Scan*, std::weak_ptr<TolvOmbrin::Scan>> m_shownWhenTaken;
    bool m_reshowScheduled = false;
    // Scans checked whose render object is still being made, with whether they convert
    // first (else they only load). GUI thread.
    std::unordered_map<const TolvOmbrin::Scan*, bool> m_becomingShown;
    void markBecomingShown(const std::vector<const TolvOmbrin::Scan*>& scans);
};
