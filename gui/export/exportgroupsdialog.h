#pragma once

#include <QDialog>
#include <QStringList>

#include <cstdint>
#include <vector>

#include "gui/export/exportformat.h"
#include "gui/export/exportoptions.h"
#include "gui/export/exportservices.h"

class QCheckBox;
class QComboBox;
class QDialogButtonBox;
class QFileSystemModel;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace TolvOmbrin {
class ScansGroup;
}

// The modal "Export Groups" dialog: one group or all groups, a destination folder, one of
// the formats of exportFormats and its options. OK runs the export and closes the dialog
// only when every group was exported; after a refusal or a failure it stays open with
// every choice kept.
class ExportGroupsDialog : public QDialog {
    Q_OBJECT
public:
    explicit ExportGroupsDialog(QWidget* parent = nullptr, Qt::WindowFlags flags = {});
    ~ExportGroupsDialog() override;

    // The File menu's entry: whether the project has anything to export (a group, a
    // constraint or an operation), and the dialog run modally over the parent when it has.
    static bool isAvailable();
    static void execForProject(QWidget* parent);

    void setExportPath(const QString& path);
    // Replaces the services of the exports (tests).
    void setServices(const ExportServices& services) { m_services = services; }
    // The options as the exports read them (enabled and checked).
    ExportOptions currentOptions() const;

    // The exports of the chosen groups; one code per group in list order: 0 exported, 1
    // declined or cancelled, -1 failed.
    std::vector<int8_t> exportNative(const std::vector<TolvOmbrin::ScansGroup*>& groups,
                                     const ExportFormat& format);
    std::vector<int8_t> exportWithWriter(const std::vector<TolvOmbrin::ScansGroup*>& groups,
                                         const ExportFormat& format);

    QComboBox* groupComboBox = nullptr;
    QLineEdit* exportPathLineEdit = nullptr;
    QPushButton* browseButton = nullptr;
    QComboBox* formatComboBox = nullptr;
    QGroupBox* optionsGroupBox = nullptr;
    QCheckBox* mergeScansCheckBox = nullptr;
    QCheckBox* exportColorsCheckBox = nullptr;
    QCheckBox* exportNormalsCheckBox = nullptr;
    QCheckBox* binaryEncodingCheckBox = nullptr;
    QCheckBox* decimateCheckBox = nullptr;
    QSpinBox* decimationSpinBox = nullptr;
    QDialogButtonBox* buttonBox = nullptr;

public slots:
    void accept() override;
    void onBrowseButtonClicked();
    void onExportFormatComboBoxIndexChanged(int index);
    void updateButtonBox();

private:
    void runExport();
    // The groups' names as unique safe folder and file names.
    static QStringList groupComponents(const std::vector<TolvOmbrin::ScansGroup*>& groups);
    // Asks before replacing; true to go on.
    bool confirmReplace();
    // Converts the scans of the groups that are no native clouds yet; false when the user
    // cancelled the conversion (logged).
    bool convertPending(const std::vector<TolvOmbrin::ScansGroup*>& groups);
    // Indices of the groups, those with the most fully cached scans first.
    std::vector<size_t> cachedFirst(const std::vector<TolvOmbrin::ScansGroup*>& groups) const;

    std::vector<TolvOmbrin::ScansGroup*> m_groups;
    QFileSystemModel* m_completerModel = nullptr;
    ExportServices m_services;
    ExportOptions m_runOptions;
    QStringList m_writtenTo;  // the files or folders of the last run, for the closing message
};
