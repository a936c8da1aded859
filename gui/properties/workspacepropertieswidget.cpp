/*
 * Keeps two controls and the workspace document in step in both directions. An edit by the user
 * reaches a value slot, which pushes an undo command and stores the value as a setting. A change
 * in the document, such as one made by undo, comes back through a signal and is written to the
 * control with its signals blocked, so it does not become another command. Group changes switch
 * all controls on or off.
 */
#include "gui/properties/workspacepropertieswidget.h"

#include "app/application/application.h"
#include "app/commands/setaccuracycommand.h"
#include "app/commands/setunitofmeasurementcommand.h"
#include "app/settings/settings.h"
#include "app/workspace/workspacedocument.h"
#include "gui/dialogs/editunitsofmeasurementdialog.h"
#include "gui/dialogs/iconbutton.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QUndoStack>
#include <QVBoxLayout>

WorkspacePropertiesWidget::WorkspacePropertiesWidget(QWidget* parent, Qt::WindowFlags flags)
    : QWidget(parent, flags),
      m_accuracySpinBox(new QDoubleSpinBox(this)),
      m_unitComboBox(new QComboBox(this)),
      m_editUnitsButton(new QPushButton(this)) {
    // The Application, its document, its settings and its undo stack are used without checks here
    // and in the slots, so they must exist before this widget.
    Application* app = Application::instance();
    WorkspaceDocument* document = app->workspaceDocument();
    Settings* settings = app->settings();

    connect(document, &WorkspaceDocument::accuracyChanged, this,
            &WorkspacePropertiesWidget::onAccuracyChanged);
    connect(document, &WorkspaceDocument::unitOfMeasurementChanged, this,
            &WorkspacePropertiesWidget::onUnitOfMeasurementChanged);
    connect(document, &WorkspaceDocument::groupInserted, this,
            &WorkspacePropertiesWidget::onGroupsChanged);
    connect(document, &WorkspaceDocument::groupRemoved, this,
            &WorkspacePropertiesWidget::onGroupsChanged);
    connect(m_accuracySpinBox, qOverload<double>(&QDoubleSpinBox::valueChanged), this,
            &WorkspacePropertiesWidget::onAccuracySpinBoxValueChanged);
    connect(m_unitComboBox, &QComboBox::currentTextChanged, this,
            &WorkspacePropertiesWidget::onUnitOfMeasurementComboBoxTextChanged);
    connect(m_editUnitsButton, &QPushButton::clicked, this,
            &WorkspacePropertiesWidget::onEditUnitsOfMeasurementButtonClicked);

    {
        // The slots are connected already; without the blocker, filling in the start value would
        // push an undo command. The scope ends the blocking before the user can edit.
        const QSignalBlocker block(m_accuracySpinBox);
        double minimum = 0.0, maximum = 0.0;
        // Without a range in the settings both limits become 0, which pins the spin box to 0.
        if (!settings->range(QStringLiteral("Workspace"), QStringLiteral("Accuracy"), minimum,
                             maximum))
            minimum = maximum = 0.0;
        m_accuracySpinBox->setRange(minimum, maximum);
        m_accuracySpinBox->setValue(settings->getDouble("Workspace", "Accuracy"));
        m_accuracySpinBox->setStepType(QAbstractSpinBox::AdaptiveDecimalStepType);
        m_accuracySpinBox->setGroupSeparatorShown(true);
        m_accuracySpinBox->setDecimals(3);
        m_accuracySpinBox->setEnabled(false);
    }
    {
        // Blocked for the same reason: adding items to an empty combo box makes the first one
        // current and signals it.
        const QSignalBlocker block(m_unitComboBox);
        m_unitComboBox->addItems(
            settings->value("Application", "UnitOfMeasurementList").split(QLatin1Char(';')));
        // A stored unit that is not in the list changes nothing, and the first item stays current.
        m_unitComboBox->setCurrentText(settings->value("Workspace", "UnitOfMeasurement"));
        m_unitComboBox->setEnabled(false);
    }
    m_editUnitsButton->setIcon(QIcon(QStringLiteral(":/Icons/828282/Edit.png")));
    // The dots keep the button recognisable when the icon cannot be drawn.
    if (!iconDraws(m_editUnitsButton->icon())) m_editUnitsButton->setText(QStringLiteral("..."));
    m_editUnitsButton->setToolTip(tr("Edit..."));
    m_editUnitsButton->setEnabled(false);
    m_editUnitsButton->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Minimum);

    auto* grid = new QGridLayout();
    grid->addWidget(new QLabel(tr("Accuracy:"), this), 0, 0);
    grid->addWidget(m_accuracySpinBox, 0, 1);
    grid->addWidget(m_unitComboBox, 0, 2);
    grid->addWidget(m_editUnitsButton, 0, 3);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addStretch();
    setObjectName(QStringLiteral("WorkspacePropertiesWidget"));
    setWindowTitle(tr("Properties"));
    // Replaces the disabled state set above by the one that fits the document, which may have
    // groups already.
    onGroupsChanged();
}

// Blocked so that a value coming from the document, for example through undo, is not pushed as a
// new command.
void WorkspacePropertiesWidget::onAccuracyChanged(double accuracy) {
    const QSignalBlocker block(m_accuracySpinBox);
    m_accuracySpinBox->setValue(accuracy);
}

void WorkspacePropertiesWidget::onUnitOfMeasurementChanged(const QString& unit) {
    const QSignalBlocker block(m_unitComboBox);
    m_unitComboBox->setCurrentText(unit);
}

void WorkspacePropertiesWidget::onGroupsChanged() {
    const bool enabled = !Application::instance()->workspaceDocument()->groups().empty();
    m_accuracySpinBox->setEnabled(enabled);
    m_unitComboBox->setEnabled(enabled);
    m_editUnitsButton->setEnabled(enabled);
}

// The push runs the command at once. The setting is kept as well, because the constructor takes
// its start value from there.
void WorkspacePropertiesWidget::onAccuracySpinBoxValueChanged(double value) {
    Application* app = Application::instance();
    app->undoStack()->push(new SetAccuracyCommand(value));
    app->settings()->set("Workspace", "Accuracy", value);
}

void WorkspacePropertiesWidget::onUnitOfMeasurementComboBoxTextChanged(const QString& text) {
    Application* app = Application::instance();
    app->undoStack()->push(new SetUnitOfMeasurementCommand(text));
    app->settings()->set("Workspace", "UnitOfMeasurement", text.toUtf8().toStdString());
}

void WorkspacePropertiesWidget::onEditUnitsOfMeasurementButtonClicked() {
    EditUnitsOfMeasurementDialog dialog(this);
    // Cancelling leaves the combo box and the stored unit as they are.
    if (dialog.exec() != QDialog::Accepted) return;
    // The refill is not shielded: each step reaches the text slot like a choice, and the
    // commands merge into one undo step that ends with the stored unit (or the list's first
    // when the stored unit is gone).
    Settings* settings = Application::instance()->settings();
    const QStringList units =
        settings->value("Application", "UnitOfMeasurementList").split(QLatin1Char(';'));
    // Must be read before clear(): the steps below reach the text slot, which overwrites this
    // setting. With the list mm;cm and cm stored, clear() stores an empty text, addItems stores mm
    // and the last line stores cm again.
    const QString unit = settings->value("Workspace", "UnitOfMeasurement");
    m_unitComboBox->clear();
    m_unitComboBox->addItems(units);
    m_unitComboBox->setCurrentText(unit);
}
