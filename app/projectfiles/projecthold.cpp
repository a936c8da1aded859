/*
 * Ties a lock, a read-only flag and a snapshot of a file's state to a document through a child
 * object, looked up on the document at each call. Attaching fills it, a save refreshes the
 * snapshot, and the change check compares that snapshot with a fresh stat. The document's path
 * signal ends the hold once the path names another file.
 */
#include "app/projectfiles/projecthold.h"

#include "app/projectfiles/projectlock.h"
#include "app/projectfiles/scanfileorder.h"
#include "app/workspace/workspacedocument.h"

#include <QFile>

#include <sys/stat.h>

bool ProjectHold::FileState::operator==(const FileState& o) const {
    return exists == o.exists && device == o.device && inode == o.inode && size == o.size &&
           modifiedSeconds == o.modifiedSeconds && modifiedNanoseconds == o.modifiedNanoseconds;
}

ProjectHold::FileState ProjectHold::fileState(const QString& path) {
    FileState state;
    struct stat st;
    // Whatever makes stat fail, the result is the default state, so two failed lookups compare
    // equal.
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &st) != 0) return state;
    state.exists = true;
    state.device = uint64_t(st.st_dev);
    state.inode = uint64_t(st.st_ino);
    state.size = int64_t(st.st_size);
    state.modifiedSeconds = int64_t(st.st_mtim.tv_sec);
    state.modifiedNanoseconds = int64_t(st.st_mtim.tv_nsec);
    return state;
}

ProjectHold::ProjectHold(WorkspaceDocument& document) : QObject(&document) {
    setObjectName(QStringLiteral("ProjectHold"));
    connect(&document, &WorkspaceDocument::filePathChanged, this, &ProjectHold::onFilePathChanged);
}

ProjectHold::~ProjectHold() = default;

ProjectHold* ProjectHold::find(const WorkspaceDocument& document) {
    return document.findChild<ProjectHold*>(QString(), Qt::FindDirectChildrenOnly);
}

ProjectHold* ProjectHold::of(WorkspaceDocument& document) {
    ProjectHold* hold = find(document);
    return hold ? hold : new ProjectHold(document);
}

// The flag is set before the signal, so a slot that asks isReadOnly gets the new mode.
void ProjectHold::setReadOnly(bool readOnly) {
    if (m_readOnly == readOnly) return;
    m_readOnly = readOnly;
    emit readOnlyChanged(readOnly);
}

// Replacing m_lock destroys a lock held before. The mode comes last, so slots of readOnlyChanged
// already find the new path, lock and state.
void ProjectHold::attach(WorkspaceDocument& document, std::unique_ptr<ProjectLock> lock,
                         bool readOnly, const FileState& state) {
    ProjectHold* hold = of(document);
    hold->m_path = document.filePath();
    hold->m_lock = std::move(lock);
    hold->m_state = state;
    hold->setReadOnly(readOnly);
}

// Without this refresh, the program's own save would look like a change made by another.
void ProjectHold::recordSaved(WorkspaceDocument& document) {
    ProjectHold* hold = find(document);
    if (hold && !hold->m_path.isEmpty()) hold->m_state = fileState(hold->m_path);
}

bool ProjectHold::isReadOnly(const WorkspaceDocument& document) {
    const ProjectHold* hold = find(document);
    return hold && hold->m_readOnly;
}

bool ProjectHold::fileChangedOnDisk(const WorkspaceDocument& document) {
    const ProjectHold* hold = find(document);
    if (!hold || hold->m_path.isEmpty() || !hold->m_state.exists) return false;
    const FileState now = fileState(hold->m_path);
    return now.exists && now != hold->m_state;
}

const ProjectLock* ProjectHold::lock(const WorkspaceDocument& document) {
    const ProjectHold* hold = find(document);
    return hold ? hold->m_lock.get() : nullptr;
}

void ProjectHold::release() {
    m_path.clear();
    m_lock.reset();
    m_state = FileState();
    setReadOnly(false);
}

void ProjectHold::onFilePathChanged(const QString& filePath) {
    if (m_path.isEmpty()) return;
    // Another spelling of the held file's path keeps the lock and the mode.
    if (filePath.isEmpty() || !ScanFileOrder::sameFile(filePath, m_path)) release();
}
