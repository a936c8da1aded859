/*
 * Offers the scans of one group in two combo boxes and hands the choice back as a pair of rows.
 * setGroup gives each combo its own tree model rooted at the group, so a combo row is the scan's
 * position in that group; pairing reads those rows and accept checks them before closing. The
 * combos start disabled, so setGroup has to be called before the user can choose.
 */
#include "gui/dialogs/pairingdialog.h"

#include "app/dialogs/dialogservice.h"
#include "gui/scenetree/groupstreemodel.h"
#include "gui/widgets/sharedwidgets.h"
#include "tolvmvs/src/tolvombrin/scan/scansgroup.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QStandardItemModel>
#include <QVBoxLayout>

namespace {

int currentRow(const QComboBox* combo) {
    return combo->count() > 0 ? combo->currentIndex() : -1;
}

}  // namespace

PairingDialog::PairingDialog(QWidget* parent, Qt::WindowFlags flags)
    : QDialog(parent, flags),
      m_fixed(new QComboBox(this)),
      m_moving(new QComboBox(this)),
      m_buttons(new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this)) {
    connect(m_buttons, &QDialogButtonBox::accepted, this, &PairingDialog::accept);
    connect(m_buttons, &QDialogButtonBox::rejected, this, &PairingDialog::reject);
    m_fixed->setObjectName(QStringLiteral("FixedComboBox"));
    m_moving->setObjectName(QStringLiteral("MovingComboBox"));
    m_fixed->setEnabled(false);
    m_moving->setEnabled(false);

    auto* frame = new QFrame(this);
    auto* grid = new QGridLayout(frame);
    grid->addWidget(new QLabel(tr("Fixed"), frame), 0, 0, Qt::AlignCenter);
    grid->addWidget(new QLabel(tr("Moving"), frame), 0, 1, Qt::AlignCenter);
    grid->addWidget(m_fixed, 1, 0);
    grid->addWidget(m_moving, 1, 1);
    grid->addWidget(createSeparatorLine(frame), 2, 0, 1, 2);
    grid->addWidget(m_buttons, 3, 0, 1, 2);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(frame);

    setObjectName(QStringLiteral("PairingDialog"));
    setWindowTitle(tr("Form Pairing"));
}

void PairingDialog::setGroup(TolvOmbrin::ScansGroup* group) {
    fillComboBox(m_fixed, group);
    fillComboBox(m_moving, group);
}

void PairingDialog::fillComboBox(QComboBox* combo, TolvOmbrin::ScansGroup* group) {
    int row = -1;
    GroupsTreeModel* model = nullptr;
    if (group) {
        model = new GroupsTreeModel(this);
        // The group is found by its address. If it sits in top-level row 2, index (2, 0) becomes
        // the combo's root and its scans become combo rows 0, 1 and so on.
        for (int r = 0; r < model->rowCount(); ++r)
            if (GroupsTreeModel::addressOf(model->index(r, 0).data(Qt::UserRole)) == group) {
                row = r;
                break;
            }
    }
    // Keeps the index changes caused by swapping the model from reaching listeners as
    // currentIndexChanged.
    const QSignalBlocker blocker(combo);
    // A group the project does not hold has no row: without a root the combo would list
    // the groups themselves, whose rows would then pass for scan positions.
    if (row < 0) {
        delete model;
        combo->setModel(new QStandardItemModel(this));
        combo->setEnabled(false);
        return;
    }
    combo->setEnabled(true);
    combo->setModel(model);
    // Has to follow setModel, which resets the root; the current index set next counts rows below
    // this root.
    combo->setRootModelIndex(model->index(row, 0));
    combo->setCurrentIndex(group->scans.size() == 1 ? 0 : -1);
}

Pairing PairingDialog::pairing() const {
    return Pairing{currentRow(m_fixed), currentRow(m_moving)};
}

void PairingDialog::accept() {
    // A one-scan group preselects row 0 in both combos, and the resulting {0, 0} is refused here,
    // as is a combo left at -1.
    if (pairing().isValid()) {
        QDialog::accept();
        return;
    }
    Dialogs::warning(this, tr("Invalid Pairing"), tr("Please form a valid pairing."),
                     QMessageBox::Ok);
}
