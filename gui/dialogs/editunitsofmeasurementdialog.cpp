/*
 * Shows the stored units in a list and lets the user add or remove some before saving. Both
 * buttons end in manageUnitOfMeasurement, which changes just the list widget: a typed unit gets
 * there through addTypedUnit, a removal takes the selected entry. The widget is thus the working
 * copy, filled from the settings in the constructor and written back in accept, so Cancel leaves
 * the setting as it was.
 */
#include "gui/dialogs/editunitsofmeasurementdialog.h"

#include "app/application/application.h"
#include "app/dialogs/dialogservice.h"
#include "app/projectfiles/unitlist.h"
#include "app/settings/settings.h"
#include "gui/dialogs/iconbutton.h"
#include "gui/widgets/sharedwidgets.h"

#include <QDialogButtonBox>
#include <QFrame>
#include <QGridLayout>
#include <QInputDialog>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

EditUnitsOfMeasurementDialog::EditUnitsOfMeasurementDialog(QWidget* parent, Qt::WindowFlags flags)
    : QDialog(parent, flags) {
    auto* frame = new QFrame(this);
    m_list = new QListWidget(frame);
    m_add = new QPushButton(frame);
    m_remove = new QPushButton(frame);
    m_buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, frame);

    connect(m_list, &QListWidget::itemSelectionChanged, this, [this] {
        const bool none = m_list->selectedItems().isEmpty();
        m_remove->setDisabled(none);
        m_buttons->button(QDialogButtonBox::Ok)->setDisabled(none);
    });
    connect(m_add, &QPushButton::clicked, this,
            &EditUnitsOfMeasurementDialog::onAddUnitOfMeasurementButtonClicked);
    connect(m_remove, &QPushButton::clicked, this,
            &EditUnitsOfMeasurementDialog::onRemoveUnitOfMeasurementButtonClicked);
    // OK goes to the override that stores the list, while Cancel goes straight to the base class
    // and stores nothing.
    connect(m_buttons, &QDialogButtonBox::accepted, this, &EditUnitsOfMeasurementDialog::accept);
    connect(m_buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    Settings* settings = Application::instance()->settings();
    for (const QString& unit :
         UnitList::split(settings->value("Application", "UnitOfMeasurementList")))
        m_list->addItem(unit);
    m_list->setSelectionBehavior(QAbstractItemView::SelectItems);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setResizeMode(QListView::Adjust);

    setButtonIcon(m_add, QStringLiteral(":/Icons/828282/Add.png"), tr("Add..."));
    m_add->setToolTip(tr("Add unit of measurement"));
    setButtonIcon(m_remove, QStringLiteral(":/Icons/828282/Remove.png"), tr("Remove"));
    m_remove->setToolTip(tr("Remove unit of measurement"));
    m_remove->setEnabled(false);

    auto* grid = new QGridLayout(frame);
    grid->addWidget(m_list, 0, 0, 1, 2);
    grid->addWidget(m_add, 1, 0);
    grid->addWidget(m_remove, 1, 1);
    grid->addWidget(createSeparatorLine(frame), 2, 0, 1, 2);
    grid->addWidget(m_buttons, 3, 0, 1, 2);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(frame);

    setObjectName(QStringLiteral("EditUnitsOfMeasurementDialog"));
    setWindowTitle(tr("Edit Units of Measurement"));
}

// The row is searched in a copy of the texts taken in list order, so it is also the row in the
// widget. With mm, cm and m listed, cm gives row 1: Add then does nothing and Remove deletes that
// entry. A unit that is not listed gives a negative row, which makes Add append it and Remove do
// nothing. takeItem hands the entry to the caller, hence the delete.
void EditUnitsOfMeasurementDialog::manageUnitOfMeasurement(
    const QString& unit, EditUnitsOfMeasurementDialog::ManageActions action) {
    QStringList units;
    for (int row = 0; row < m_list->count(); ++row) units << m_list->item(row)->text();
    const int row = UnitList::indexOf(units, unit);
    if (action == Add && row < 0)
        m_list->addItem(unit);
    else if (action == Remove && row >= 0)
        delete m_list->takeItem(row);
}

void EditUnitsOfMeasurementDialog::addTypedUnit(const QString& typed) {
    const QString unit = UnitList::normalized(typed);
    // Input that normalizes to nothing is dropped without a message.
    if (unit.isEmpty()) return;
    const QString problem = UnitList::problem(unit);
    if (!problem.isEmpty()) {
        Dialogs::warning(this, tr("Add Unit of Measurement"), problem);
        return;
    }
    manageUnitOfMeasurement(unit, Add);
}

void EditUnitsOfMeasurementDialog::onAddUnitOfMeasurementButtonClicked() {
    // Tells Cancel apart from OK on an empty field, as both give an empty text.
    bool ok = false;
    const QString text =
        QInputDialog::getText(this, tr("Add Unit of Measurement"), tr("Unit of measurement:"),
                              QLineEdit::Normal, QString(), &ok);
    if (ok) addTypedUnit(text);
}

void EditUnitsOfMeasurementDialog::onRemoveUnitOfMeasurementButtonClicked() {
    // Single selection mode keeps this to one entry at most.
    const QList<QListWidgetItem*> selected = m_list->selectedItems();
    if (!selected.isEmpty()) manageUnitOfMeasurement(selected.first()->text(), Remove);
}

void EditUnitsOfMeasurementDialog::accept() {
    QStringList units;
    for (int row = 0; row < m_list->count(); ++row) units << m_list->item(row)->text();
    // Stored before the base accept, which emits accepted, so a listener that reads the setting
    // then already finds the new units.
    Application::instance()->settings()->set("Application", "UnitOfMeasurementList",
                                             UnitList::join(units).toUtf8().toStdString());
    QDialog::accept();
}
