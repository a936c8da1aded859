#pragma once

#include "app/workspace/pairing.h"
#include "gui/multiicp/scanpairgraph.h"

#include <QWizardPage>

#include <memory>
#include <vector>

class QPushButton;
class QTableWidget;

namespace TolvOmbrin {
class Scan;
class ScansGroup;
}  // namespace TolvOmbrin

// The Multi-ICP wizard's second page: the pairs of scans of the chosen group that the bundle
// adjustment matches, each a fixed and a moving scan (the moving one is matched onto the
// fixed one). On entry it proposes the pairs of the alignments recorded in the project's
// history and, when those leave scans unconnected, a spanning forest of greatest overlap
// between the unconnected parts. The user edits the table; leaving the page removes invalid
// rows and duplicates (on request) and warns about scans that stay unconnected. The table is
// the field "pairings". GUI thread, except computeOverlaps (the long job).
class MultiICPWizardPairingsPage : public QWizardPage {
    Q_OBJECT
    Q_PROPERTY(PairingVector pairings READ pairings WRITE setPairings)

public:
    explicit MultiICPWizardPairingsPage(QWidget* parent = nullptr);

    void initializePage() override;
    bool validatePage() override;
    // At least one valid row.
    bool isComplete() const override;

    // One pairing per row, valid or not: each cell's scan position in the group, -1 for a
    // cell without a scan of the group. Empty while no group is chosen.
    PairingVector pairings() const;
    // Rewrites the table; std::out_of_range for a position outside the group.
    void setPairings(const PairingVector& pairings);

    // The overlap job, on a worker: loads every scan's cloud, decimates it into project
    // coordinates and fills the table entries of the pairs across components. False (with
    // the reason in the log) when a scan cannot be loaded.
    static bool computeOverlaps(const std::vector<std::shared_ptr<TolvOmbrin::Scan>>& scans,
                                const std::vector<ScanPairGraph::Component>& components,
                                std::vector<double>& overlaps);

    QTableWidget* table() const { return m_table; }
    QPushButton* addButton() const { return m_addButton; }
    QPushButton* removeButton() const { return m_removeButton; }

public slots:
    void addPairing();
    void removeSelectedPairings();

private:
    // The chosen group, null while none is chosen; std::out_of_range for an index outside
    // the project.
    std::shared_ptr<TolvOmbrin::ScansGroup> currentGroup() const;
    void proposePairings();
    PairingVector automaticPairings(const std::shared_ptr<TolvOmbrin::ScansGroup>& group,
                                    const std::vector<ScanPairGraph::Component>& components);
    bool cleanPairings();
    void writeRow(int row, const TolvOmbrin::ScansGroup& group, const Pairing& pairing);
    void onSelectionChanged();

    QTableWidget* m_table;        // child
    QPushButton* m_addButton;     // child
    QPushButton* m_removeButton;  // child
};
