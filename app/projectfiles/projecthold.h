#pragma once

#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>

class ProjectLock;
class WorkspaceDocument;

// The open project's hold on its file: the file's lock, the read-only mode (the project is
// open in another program: it is neither autosaved nor saved over its own file) and the
// state of the file as this program last loaded or saved it. It lives as a child of the
// WorkspaceDocument and holds while the document's file path names that file: when the path
// changes (the project is closed, another one opened, saved under another name) the lock is
// let go and the mode ends.
class ProjectHold : public QObject {
    Q_OBJECT

public:
    // What tells one file at a path from another: a rename or a rewrite changes it.
    struct FileState {
        bool exists = false;
        uint64_t device = 0, inode = 0;
        int64_t size = 0, modifiedSeconds = 0, modifiedNanoseconds = 0;
        bool operator==(const FileState& o) const;
        bool operator!=(const FileState& o) const { return !(*this == o); }
    };
    static FileState fileState(const QString& path);

    // Makes `state` the state of the document's file, `lock` (may be null) its lock and sets
    // the mode; call once the document's file path is the project's file.
    static void attach(WorkspaceDocument& document, std::unique_ptr<ProjectLock> lock,
                       bool readOnly, const FileState& state);
    // The document's file was just written by this program.
    static void recordSaved(WorkspaceDocument& document);

    static bool isReadOnly(const WorkspaceDocument& document);
    // The document's hold, made when it has none: for connecting to readOnlyChanged.
    static ProjectHold* of(WorkspaceDocument& document);
    // Whether another file is at the document's path than the one this program last loaded
    // or saved there. A file that is gone, or a document without a hold, counts as unchanged.
    static bool fileChangedOnDisk(const WorkspaceDocument& document);
    // The lock the document holds, or null.
    static const ProjectLock* lock(const WorkspaceDocument& document);

    ~ProjectHold() override;

signals:
    // The read-only mode began or ended.
    void readOnlyChanged(bool readOnly);

private:
    explicit ProjectHold(WorkspaceDocument& document);
    static ProjectHold* find(const WorkspaceDocument& document);
    void setReadOnly(bool readOnly);
    void release();
    void onFilePathChanged(const QString& filePath);

    QString m_path;  // the file held; empty when nothing is
    std::unique_ptr<ProjectLock> m_lock;
    bool m_readOnly = false;
    FileState m_state;
};
