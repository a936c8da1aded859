#pragma once

#include <QWizardPage>

class QComboBox;
class QDoubleSpinBox;
class QLineEdit;
class QPushButton;

// The first page of the new-project wizard: folder, name, accuracy and unit. Next creates a
// missing folder, asks before an existing project file is replaced and stores the folder,
// accuracy and unit as the defaults of the next new project.
class ProjectWizardSettingsPage : public QWizardPage {
    Q_OBJECT

public:
    explicit ProjectWizardSettingsPage(QWidget* parent = nullptr);

    void initializePage() override;
    bool validatePage() override;
    bool isComplete() const override;

    void setProjectPath(const QString& path);

    QLineEdit* projectPathEdit() const { return m_path; }
    QLineEdit* projectNameEdit() const { return m_name; }
    QDoubleSpinBox* accuracySpinBox() const { return m_accuracy; }
    QComboBox* unitComboBox() const { return m_unit; }

public slots:
    void onProjectNameLineEditTextChanged(const QString& text);
    void onBrowseButtonClicked();
    void onEditUnitsOfMeasurementButtonClicked();

private:
    void fillUnits();

    QLineEdit* m_path;
    QPushButton* m_browse;
    QLineEdit* m_name;
    QDoubleSpinBox* m_accuracy;
    QComboBox* m_unit;
    QPushButton* m_editUnits;
};
