#pragma once

#include <QDialog>

class QDialogButtonBox;
class QListWidget;
class QPushButton;

// Edits the list of units of measurement the unit choosers offer (the setting
// "Application"/"UnitOfMeasurementList"); OK stores it. Units differing only in letter case
// count as one.
class EditUnitsOfMeasurementDialog : public QDialog {
    Q_OBJECT

public:
    enum ManageActions { Add = 0, Remove = 1 };

    explicit EditUnitsOfMeasurementDialog(QWidget* parent, Qt::WindowFlags flags = {});

    QListWidget* list() const { return m_list; }
    QPushButton* addButton() const { return m_add; }
    QPushButton* removeButton() const { return m_remove; }
    QDialogButtonBox* buttonBox() const { return m_buttons; }

    // A unit as the user typed it: stored without surrounding blanks; a unit holding ";" is
    // refused with a warning, since the stored list separates its units with it.
    void addTypedUnit(const QString& typed);

public slots:
    void accept() override;
    void manageUnitOfMeasurement(const QString& unit,
                                 EditUnitsOfMeasurementDialog::ManageActions action);
    void onAddUnitOfMeasurementButtonClicked();
    void onRemoveUnitOfMeasurementButtonClicked();

private:
    QListWidget* m_list;
    QPushButton* m_add;
    QPushButton* m_remove;
    QDialogButtonBox* m_buttons;
};
