#pragma once

#include <QDialog>
#include <QStringList>

class QDialogButtonBox;
class ScanFileList;

// Gathers scan files to add to the open project. OK is enabled only while the list holds at
// least one readable scan; after acceptance filePaths() gives the chosen files.
class AddFilesDialog : public QDialog {
    Q_OBJECT

public:
    explicit AddFilesDialog(QWidget* parent, Qt::WindowFlags flags = {});

    QStringList filePaths() const;
    ScanFileList* fileList() const { return m_files; }
    QDialogButtonBox* buttonBox() const { return m_buttons; }

private:
    ScanFileList* m_files;
    QDialogButtonBox* m_buttons;
};
