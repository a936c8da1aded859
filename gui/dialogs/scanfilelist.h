#pragma once

#include <QHash>
#include <QList>
#include <QPair>
#include <QStringList>
#include <QWidget>

#include <vector>

#include "app/scanfiles/scanfilesupport.h"

class FileDropFilter;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QStackedWidget;

// The list of scan files to import, shared by the add-files dialog and the new-project
// wizard: buttons to add files, add a folder's files and remove the selection, a picture
// while nothing readable is listed, and drops of files and folders. Every file is checked
// with the scan reader before it is listed; files are told apart by their canonical paths,
// with letter case counting as it does on the file system.
class ScanFileList : public QWidget {
    Q_OBJECT

public:
    enum ManageActions { Add = 0, Remove = 1 };

    // logName starts the list's log lines ("<logName>: Removed 1 duplicate(s)...").
    ScanFileList(const QString& logName, QWidget* parent);

    // The listed paths exactly as they were given, in list order.
    QStringList filePaths() const;
    // Scans the listed files hold (each file counted once, when it was listed; scans without
    // points left out).
    int scanCount() const { return m_scanCount; }
    // Where an entry keeps its file's scan count, and the numbers of those scans.
    static constexpr int kScanCountRole = Qt::UserRole + 1;
    static constexpr int kScansRole = Qt::UserRole + 2;
    // The scans of each listed file (its path as given) that become scans of the project,
    // as they were counted when it was listed: the groups are made from them without
    // reading the files again.
    QHash<QString, QList<int>> scansByPath() const;

    QPushButton* addFilesButton() const { return m_addFiles; }
    QPushButton* addDirectoryButton() const { return m_addDirectory; }
    QPushButton* removeButton() const { return m_remove; }
    QStackedWidget* stack() const { return m_stack; }
    QListWidget* list() const { return m_list; }
    FileDropFilter* dropFilter() const { return m_dropFilter; }

    // The supported files below the folder (itself excluded), as "Add directory" lists them.
    static QStringList supportedFilesBelow(const QString& folder, const QStringList& extensions);

public slots:
    void manageFiles(const QStringList& paths, ScanFileList::ManageActions action);
    void onAddFilesButtonClicked();
    void onAddDirectoryButtonClicked();
    void onRemoveButtonClicked();

signals:
    // After every change of the list, with the new scan count.
    void filesChanged(int scanCount);

private:
    void applyFiles(const QStringList& paths, ScanFileList::ManageActions action);
    std::vector<ScanFileScans> countScans(const QStringList& paths) const;

    QString m_logName;
    QPushButton* m_addFiles;
    QPushButton* m_addDirectory;
    QPushButton* m_remove;
    QStackedWidget* m_stack;
    QListWidget* m_list;
    FileDropFilter* m_dropFilter;
    QStringList m_extensions;
    QHash<QString, QListWidgetItem*> m_listed;  // file key -> its entry
    int m_scanCount = 0;
    bool m_busy = false;  // a change is being made (files may be counted)
    QList<QPair<QStringList, ManageActions>> m_pending;
};
