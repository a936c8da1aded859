#pragma once

#include <QWidget>

class QComboBox;
class QDoubleSpinBox;
class QPushButton;

// The "Properties" dock: the project's accuracy and unit of measurement, each edit an undo
// command (runs of edits merge) and a remembered setting. Enabled while the project has a
// group.
class WorkspacePropertiesWidget : public QWidget {
    Q_OBJECT

public:
    explicit WorkspacePropertiesWidget(QWidget* parent = nullptr, Qt::WindowFlags flags = {});

    QDoubleSpinBox* accuracySpinBox() const { return m_accuracySpinBox; }
    QComboBox* unitComboBox() const { return m_unitComboBox; }
    QPushButton* editUnitsButton() const { return m_editUnitsButton; }

public slots:
    void onAccuracyChanged(double accuracy);
    void onUnitOfMeasurementChanged(const QString& unit);
    void onGroupsChanged();
    void onAccuracySpinBoxValueChanged(double value);
    void onUnitOfMeasurementComboBoxTextChanged(const QString& text);
    void onEditUnitsOfMeasurementButtonClicked();

private:
    QDoubleSpinBox* m_accuracySpinBox;
    QComboBox* m_unitComboBox;
    QPushButton* m_editUnitsButton;
};
