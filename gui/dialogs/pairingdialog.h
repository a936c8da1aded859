#pragma once

#include "app/workspace/pairing.h"

#include <QDialog>

class QComboBox;
class QDialogButtonBox;

namespace TolvOmbrin {
class ScansGroup;
}

// "Form Pairing": the user picks a fixed and a moving scan of one group for the Multi-ICP
// wizard's list of pairings. OK closes the dialog only on a valid pairing (two different
// scans); the dialog changes nothing in the project. GUI thread only.
class PairingDialog : public QDialog {
    Q_OBJECT

public:
    explicit PairingDialog(QWidget* parent = nullptr, Qt::WindowFlags flags = {});

    // Lists the group's scans in both combos, none chosen (the one scan of a one-scan group
    // is chosen); null, or a group that is not in the project, empties and disables them.
    void setGroup(TolvOmbrin::ScansGroup* group);

    // The scan positions chosen in the group, {fixed, moving}; -1 for an empty combo.
    Pairing pairing() const;

    QComboBox* fixedComboBox() const { return m_fixed; }
    QComboBox* movingComboBox() const { return m_moving; }
    QDialogButtonBox* buttonBox() const { return m_buttons; }

public slots:
    void accept() override;

private:
    void fillComboBox(QComboBox* combo, TolvOmbrin::ScansGroup* group);

    QComboBox* m_fixed;           // child
    QComboBox* m_moving;          // child
    QDialogButtonBox* m_buttons;  // child
};
