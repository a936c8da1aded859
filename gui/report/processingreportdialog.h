#pragma once

#include <QDialog>

#include <functional>

class QCheckBox;
class QComboBox;
class QDialogButtonBox;
class QDoubleSpinBox;
class QFileSystemModel;
class QLineEdit;
class QPushButton;
struct ProcessingReport;

// "Processing Report": where the PDF goes and what it holds. OK makes the scans of the
// aligned pairs native, prints the report on a worker thread and closes the dialog; any
// failure (the file cannot be written, a conversion fails, the job throws) is logged and
// shown, and the dialog stays open with its values. GUI thread only.
class ProcessingReportDialog : public QDialog {
    Q_OBJECT

public:
    explicit ProcessingReportDialog(QWidget* parent = nullptr, Qt::WindowFlags flags = {});
    ~ProcessingReportDialog() override;

    // Cleans the path and shows it; the completer lists the whole file system.
    void setExportPath(const QString& path);

    // Lets tests change the report the dialog prints (e.g. where points come from); called
    // on the GUI thread just before the job starts.
    void setReportAdjuster(std::function<void(ProcessingReport&)> adjust) {
        m_adjust = std::move(adjust);
    }

    QLineEdit* exportPathLineEdit() const { return m_path; }
    QPushButton* browseButton() const { return m_browse; }
    QCheckBox* skipUnregisteredGroupsCheckBox() const { return m_skipUnregistered; }
    QCheckBox* skipOperationsHistoryCheckBox() const { return m_skipHistory; }
    QComboBox* distanceTypeComboBox() const { return m_distanceType; }
    QDoubleSpinBox* inliersThresholdSpinBox() const { return m_threshold; }
    QDialogButtonBox* buttonBox() const { return m_buttons; }

public slots:
    void updateButtonBox();
    void onBrowseButtonClicked();
    void accept() override;

private:
    // The work of OK; true when the report was written and the dialog may close.
    bool writeReport();

    QLineEdit* m_path = nullptr;                   // child
    QFileSystemModel* m_completerModel = nullptr;  // child
    QPushButton* m_browse = nullptr;               // child
    QCheckBox* m_skipUnregistered = nullptr;       // child
    QCheckBox* m_skipHistory = nullptr;            // child
    QComboBox* m_distanceType = nullptr;           // child
    QDoubleSpinBox* m_threshold = nullptr;         // child
    QDialogButtonBox* m_buttons = nullptr;         // child
    std::function<void(ProcessingReport&)> m_adjust;
    bool m_writing = false;  // a report job is waited for (its event loop may deliver OK)
};

// Opens the dialog modally on the parent (the Workflow menu's entry).
void openProcessingReportDialog(QWidget* parent);
