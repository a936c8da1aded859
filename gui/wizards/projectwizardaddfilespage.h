#pragma once

#include <QStringList>
#include <QWizardPage>

class ScanFileList;

// The second page of the new-project wizard: the scan files to import. Complete once the
// list holds a readable scan.
class ProjectWizardAddFilesPage : public QWizardPage {
    Q_OBJECT
    Q_PROPERTY(QStringList filePaths READ filePaths NOTIFY filePathsChanged)

public:
    explicit ProjectWizardAddFilesPage(QWidget* parent = nullptr);

    QStringList filePaths() const;
    bool isComplete() const override;
    ScanFileList* fileList() const { return m_files; }

signals:
    void filePathsChanged();

private:
    ScanFileList* m_files;
};
