/*
 * Keeps the open project in memory and announces its changes: a value setter compares the new
 * value with the stored one, stores it and emits its signal. Groups, constraints and operations
 * sit in vectors of shared pointers, but constraints and operations refer to scans by raw pointer,
 * so groups are filled in first and dropped last. Loading reads the file into a WorkspaceData,
 * clears the document and replays the content through the ordinary insert methods, so listeners
 * follow it like any other edit. Saving and autosaving go the other way, through data() to the XML
 * writer.
 */
#include "app/workspace/workspacedocument.h"

#include "app/projectfiles/projecthold.h"
#include "app/projectfiles/scanfileorder.h"
#include "app/workspace/atomicfilewriter.h"
#include "app/workspace/pairing.h"
#include "app/workspace/parsingerror.h"
#include "app/workspace/workspacexmlreader.h"
#include "app/workspace/workspacexmlwriter.h"
#include "platform/posix/safefile.h"
#include "tolvcore/utils/log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cmath>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The version of a document that was not loaded: the constructor and resetVersion set it, and load
// replaces it with the version read from the file.
const char* const kInitialVersion = "1.00";

// One place for the text that the index checks share, so callers see the same message for groups,
// constraints and operations.
[[noreturn]] void throwSubscript() {
    throw std::out_of_range("invalid vector<T> subscript");
}

template <typename Vector>
void checkIndex(const Vector& v, int index) {
    // With three elements, 0 to 2 pass and 3 throws. The sign is tested before the cast, since a
    // negative int would turn into a huge unsigned number.
    if (index < 0 || static_cast<size_t>(index) >= v.size()) throwSubscript();
}

// Insert positions run from 0 to the count (the count appends).
template <typename Vector>
void checkInsertIndex(const Vector& v, int index) {
    // With three elements, 3 is still accepted here and appends; 4 throws.
    if (index < 0 || static_cast<size_t>(index) > v.size()) throwSubscript();
}

// Exact comparison in which a NaN anywhere always counts as a change.
bool sameTransform(const TolvOmbrin::Scan::Transform& a, const TolvOmbrin::Scan::Transform& b) {
    for (int i = 0; i < 16; ++i)
        if (!(a.data()[i] == b.data()[i])) return false;
    return true;
}

// Exact like sameTransform: a NaN coordinate never equals itself, so setting such a position is
// stored and signalled every time.
bool samePosition(const Eigen::Vector3d& a, const Eigen::Vector3d& b) {
    return a.x() == b.x() && a.y() == b.y() && a.z() == b.z();
}

// Tells whether applying the transform would be pointless. A diagonal entry of 1 + 5e-13 passes,
// an offset of 1e-9 does not. A NaN fails both comparisons, so a transform containing one does not
// count as the identity.
bool nearIdentity(const TolvOmbrin::Scan::Transform& t) {
    const double eps = 1e-12;
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            const double a = t(r, c);
            const bool ok = (r == c) ? std::abs(a - 1.0) <= eps * std::min(std::abs(a), 1.0)
                                     : std::abs(a) <= eps;
            if (!ok) return false;
        }
    }
    return true;
}

// Affine product: the last row of the result stays exactly (0, 0, 0, 1).
TolvOmbrin::Scan::Transform affineProduct(const TolvOmbrin::Scan::Transform& a,
                                          const TolvOmbrin::Scan::Transform& b) {
    TolvOmbrin::Scan::Transform r = a * b;
    // Rounding, or a last row in either factor that is not exact, would otherwise creep into the
    // result and grow as transforms are applied one after another.
    r.row(3) << 0.0, 0.0, 0.0, 1.0;
    return r;
}

}  // namespace

void registerWorkspaceMetaTypes() {
    // A function-local static is initialised once, even when threads race for it, so later calls
    // skip the registrations.
    static const bool done = [] {
        // Qt finds the argument types of queued signals by the name written in the signal, so this
        // vector is registered both with and without its namespace.
        qRegisterMetaType<TolvOmbrin::GroupPtrVector>("TolvOmbrin::GroupPtrVector");
        qRegisterMetaType<TolvOmbrin::GroupPtrVector>("GroupPtrVector");
        qRegisterMetaType<ConstraintPtrVector>("ConstraintPtrVector");
        qRegisterMetaType<OperationPtrVector>("OperationPtrVector");
        qRegisterMetaType<TolvOmbrin::ScansGroup*>("TolvOmbrin::ScansGroup*");
        qRegisterMetaType<TolvOmbrin::Scan*>("TolvOmbrin::Scan*");
        qRegisterMetaType<TolvOmbrin::Scan::Transform>("TolvOmbrin::Scan::Transform");
        qRegisterMetaType<TolvOmbrin::Scan::BoundingBox>("TolvOmbrin::Scan::BoundingBox");
        qRegisterMetaType<Eigen::Vector3d>("Eigen::Vector3d");
        qRegisterMetaType<RegistrationRole>("RegistrationRole");
        qRegisterMetaType<PairingVector>("PairingVector");
        qRegisterMetaType<Constraint*>("Constraint*");
        qRegisterMetaType<Operation*>("Operation*");
        return true;
    }();
    (void)done;
}

WorkspaceDocument::WorkspaceDocument() : m_version(QString::fromLatin1(kInitialVersion)) {
    // Done before anyone can connect to this document, so its signal types are already known when
    // a connection needs them.
    registerWorkspaceMetaTypes();
}

WorkspaceDocument::~WorkspaceDocument() = default;

void WorkspaceDocument::setFilePath(const QString& filePath) {
    // Without this test, a listener that writes the value back would set off another signal, and
    // so on. The other setters return early for the same reason.
    if (m_filePath == filePath) return;
    m_filePath = filePath;
    emit filePathChanged(m_filePath);
}

void WorkspaceDocument::setVersion(const QString& version) {
    if (m_version == version) return;
    m_version = version;
    emit versionChanged(m_version);
}

void WorkspaceDocument::resetVersion() {
    setVersion(QString::fromLatin1(kInitialVersion));
}

void WorkspaceDocument::setAccuracy(double accuracy) {
    if (m_accuracy == accuracy) return;
    m_accuracy = accuracy;
    emit accuracyChanged(m_accuracy);
}

void WorkspaceDocument::setUnitOfMeasurement(const QString& unitOfMeasurement) {
    if (m_unitOfMeasurement == unitOfMeasurement) return;
    m_unitOfMeasurement = unitOfMeasurement;
    emit unitOfMeasurementChanged(m_unitOfMeasurement);
}

void WorkspaceDocument::assignGroups(const TolvOmbrin::GroupPtrVector& groups) {
    // The vectors compare by pointer, not by content: an equal group held in another object counts
    // as different, while a group edited in place does not.
    if (m_groups != groups) m_groups = groups;
}

void WorkspaceDocument::assignConstraints(const ConstraintPtrVector& constraints) {
    if (m_constraints != constraints) m_constraints = constraints;
}

void WorkspaceDocument::assignOperations(const OperationPtrVector& operations) {
    if (m_operations != operations) m_operations = operations;
}

// ---- groups ----

std::shared_ptr<TolvOmbrin::ScansGroup>& WorkspaceDocument::group(int index) {
    checkIndex(m_groups, index);
    // The reference points into the vector, so an insertion or removal can leave it dangling;
    // fetch it again afterwards.
    return m_groups[static_cast<size_t>(index)];
}

TolvOmbrin::ScansGroup& WorkspaceDocument::checkedGroup(int groupIndex) {
    return *group(groupIndex);
}

void WorkspaceDocument::insertGroup(int index, std::shared_ptr<TolvOmbrin::ScansGroup> group) {
    // Checked before the first signal, so a bad index never leaves listeners waiting for an
    // insertion that does not come.
    checkInsertIndex(m_groups, index);
    emit groupAboutToBeInserted(index);
    // Taken before the move below, which leaves the parameter empty.
    TolvOmbrin::ScansGroup* raw = group.get();
    m_groups.insert(m_groups.begin() + index, std::move(group));
    emit groupInserted(index, raw);
}

void WorkspaceDocument::removeGroup(int index) {
    checkIndex(m_groups, index);
    // Keep the group alive until the last signal is out, even when no command holds it.
    std::shared_ptr<TolvOmbrin::ScansGroup> keep = m_groups[static_cast<size_t>(index)];
    // Sent while the group is still listed, so listeners can look it up by index; groupRemoved
    // follows once the later groups have moved down by one.
    emit groupAboutToBeRemoved(index, keep.get());
    m_groups.erase(m_groups.begin() + index);
    emit groupRemoved(index);
}

void WorkspaceDocument::resetGroups() {
    // From the back, so the indexes still to be visited do not shift: three groups go as 2, 1, 0,
    // each with its own pair of signals.
    for (int i = groupCount() - 1; i >= 0; --i) removeGroup(i);
}

void WorkspaceDocument::setGroupName(int index, const QString& name) {
    TolvOmbrin::ScansGroup& g = checkedGroup(index);
    // The model stores UTF-8, so the comparison is made on the converted text, while the signal
    // passes on the QString as given.
    const std::string utf8 = name.toUtf8().toStdString();
    if (g.name == utf8) return;
    g.name = utf8;
    emit groupNameChanged(index, name);
}

// ---- scans ----

std::shared_ptr<TolvOmbrin::Scan>& WorkspaceDocument::scan(int groupIndex, int scanIndex) {
    return checkedGroup(groupIndex).at(scanIndex);
}

// Follows the pattern of insertGroup, with the group index checked first and then the position
// inside that group.
void WorkspaceDocument::insertScan(int groupIndex, int scanIndex,
                                   std::shared_ptr<TolvOmbrin::Scan> scan) {
    TolvOmbrin::ScansGroup& g = checkedGroup(groupIndex);
    checkInsertIndex(g.scans, scanIndex);
    emit scanAboutToBeInserted(groupIndex, scanIndex);
    // The group does the insertion itself and returns the raw pointer that the signal needs, as
    // the shared pointer has been moved away.
    TolvOmbrin::Scan* raw = g.insertScan(scanIndex, std::move(scan));
    emit scanInserted(groupIndex, scanIndex, raw);
}

void WorkspaceDocument::removeScan(int groupIndex, int scanIndex) {
    TolvOmbrin::ScansGroup& g = checkedGroup(groupIndex);
    // A copy of the shared pointer, so the scan outlives the erase and the pointer given to
    // listeners stays valid until the last signal is out.
    std::shared_ptr<TolvOmbrin::Scan> keep = g.at(scanIndex);
    emit scanAboutToBeRemoved(groupIndex, scanIndex, keep.get());
    // The scan may live on in an undo command after it has left, and must not point back to a
    // group it no longer belongs to. Listeners of the signal above still see the owner.
    keep->owner = nullptr;
    g.scans.erase(g.scans.begin() + scanIndex);
    emit scanRemoved(groupIndex, scanIndex);
}

void WorkspaceDocument::setScanFilePath(int groupIndex, int scanIndex, const QString& filePath) {
    TolvOmbrin::Scan& s = *scan(groupIndex, scanIndex);
    const std::string utf8 = filePath.toUtf8().toStdString();
    if (s.filePath == utf8) return;
    s.filePath = utf8;
    emit scanFilePathChanged(groupIndex, scanIndex, filePath);
}

void WorkspaceDocument::setScanBubbleViewFilePath(int groupIndex, int scanIndex,
                                                  const QString& bubbleViewFilePath) {
    TolvOmbrin::Scan& s = *scan(groupIndex, scanIndex);
    const std::string utf8 = bubbleViewFilePath.toUtf8().toStdString();
    if (s.bubbleViewFilePath == utf8) return;
    s.bubbleViewFilePath = utf8;
    emit scanBubbleViewFilePathChanged(groupIndex, scanIndex, bubbleViewFilePath);
}

// Two different numbers: scanIndex is the position within the group, index is the value the scan
// itself carries. Changing the latter does not reorder the group.
void WorkspaceDocument::setScanIndex(int groupIndex, int scanIndex, int index) {
    TolvOmbrin::Scan& s = *scan(groupIndex, scanIndex);
    if (s.getIndex() == index) return;
    s.setIndex(index);
    emit scanIndexChanged(groupIndex, scanIndex, index);
}

void WorkspaceDocument::setScanPoseTransform(int groupIndex, int scanIndex,
                                             const TolvOmbrin::Scan::Transform& poseTransform) {
    TolvOmbrin::Scan& s = *scan(groupIndex, scanIndex);
    // There is no tolerance here: a change in the last bit is stored and signalled.
    if (sameTransform(s.poseTransform, poseTransform)) return;
    s.setPoseTransform(poseTransform);
    emit scanPoseTransformChanged(groupIndex, scanIndex, poseTransform);
}

void WorkspaceDocument::setScanTransform(int groupIndex, int scanIndex,
                                         const TolvOmbrin::Scan::Transform& transform) {
    TolvOmbrin::Scan& s = *scan(groupIndex, scanIndex);
    if (sameTransform(s.transform, transform)) return;
    s.setTransform(transform);
    emit scanTransformChanged(groupIndex, scanIndex, transform);
}

void WorkspaceDocument::setScanSmartBoundingBox(int groupIndex, int scanIndex,
                                                const TolvOmbrin::Scan::BoundingBox& boundingBox) {
    TolvOmbrin::Scan& s = *scan(groupIndex, scanIndex);
    if (s.smartBoundingBox == boundingBox) return;
    s.smartBoundingBox = boundingBox;
    emit scanSmartBoundingBoxChanged(groupIndex, scanIndex, boundingBox);
}

void WorkspaceDocument::applyTransformToGroup(int groupIndex,
                                              const TolvOmbrin::Scan::Transform& transform) {
    // Looked up before the identity test, so a bad group index throws even when the transform
    // would change nothing.
    TolvOmbrin::ScansGroup& g = checkedGroup(groupIndex);
    if (nearIdentity(transform)) return;
    // Going through setScanTransform gives each changed scan its own signal, and a scan whose
    // product equals its old transform stays silent.
    for (int k = 0; k < static_cast<int>(g.scans.size()); ++k)
        setScanTransform(groupIndex, k,
                         affineProduct(transform, g.scans[static_cast<size_t>(k)]->transform));
    // Sent once, after the whole group has moved, for listeners that want the applied transform
    // rather than the single results.
    emit transformAppliedToGroup(groupIndex, transform);
}

// Searches by address, group by group, and stops at the first match. Either output may be null
// when the caller does not need it, and both are left untouched when the scan is not found.
bool WorkspaceDocument::findScan(const TolvOmbrin::Scan* scan, int* groupIndex,
                                 int* scanIndex) const {
    for (size_t g = 0; g < m_groups.size(); ++g) {
        const auto& scans = m_groups[g]->scans;
        for (size_t s = 0; s < scans.size(); ++s) {
            if (scans[s].get() != scan) continue;
            if (groupIndex) *groupIndex = static_cast<int>(g);
            if (scanIndex) *scanIndex = static_cast<int>(s);
            return true;
        }
    }
    return false;
}

// ---- constraints ----

std::shared_ptr<Constraint>& WorkspaceDocument::constraint(int index) {
    checkIndex(m_constraints, index);
    return m_constraints[static_cast<size_t>(index)];
}

// Unlike groups and scans, a constraint is announced only after it is in the list.
void WorkspaceDocument::insertConstraint(int index, std::shared_ptr<Constraint> constraint) {
    checkInsertIndex(m_constraints, index);
    Constraint* raw = constraint.get();
    m_constraints.insert(m_constraints.begin() + index, std::move(constraint));
    emit constraintInserted(index, raw);
}

void WorkspaceDocument::removeConstraint(int index) {
    checkIndex(m_constraints, index);
    // Keeps the constraint alive through both signals even if the document held the last
    // reference.
    std::shared_ptr<Constraint> keep = m_constraints[static_cast<size_t>(index)];
    emit constraintAboutToBeRemoved(index, keep.get());
    m_constraints.erase(m_constraints.begin() + index);
    emit constraintRemoved(index);
}

void WorkspaceDocument::resetConstraints() {
    for (int i = constraintCount() - 1; i >= 0; --i) removeConstraint(i);
}

void WorkspaceDocument::setConstraintPointScan(int index, RegistrationRole role,
                                               TolvOmbrin::Scan* scan) {
    // The constraint index is checked first and the role second, both before the first signal.
    Constraint::Point& p = constraint(index)->point(role);
    if (p.scan == scan) return;
    // Carries the old scan, so listeners can let go of it before the pointer changes; the second
    // signal carries the new one.
    emit constraintPointScanAboutToBeChanged(index, role, p.scan);
    p.scan = scan;
    emit constraintPointScanChanged(index, role, scan);
}

void WorkspaceDocument::setConstraintPointPosition(int index, RegistrationRole role,
                                                   const Eigen::Vector3d& position) {
    Constraint::Point& p = constraint(index)->point(role);
    if (samePosition(p.position, position)) return;
    p.position = position;
    emit constraintPointPositionChanged(index, role, position);
}

// ---- operations ----

std::shared_ptr<Operation>& WorkspaceDocument::operation(int index) {
    checkIndex(m_operations, index);
    return m_operations[static_cast<size_t>(index)];
}

void WorkspaceDocument::insertOperation(int index, std::shared_ptr<Operation> operation) {
    checkInsertIndex(m_operations, index);
    Operation* raw = operation.get();
    m_operations.insert(m_operations.begin() + index, std::move(operation));
    emit operationInserted(index, raw);
}

void WorkspaceDocument::removeOperation(int index) {
    checkIndex(m_operations, index);
    // Holds the operation until the method returns. The signal below goes out while it is still
    // listed, so a listener counting operations there gets the old number.
    std::shared_ptr<Operation> keep = m_operations[static_cast<size_t>(index)];
    emit operationAboutToBeRemoved(index, keep.get());
    m_operations.erase(m_operations.begin() + index);
}

void WorkspaceDocument::resetOperations() {
    for (int i = operationCount() - 1; i >= 0; --i) removeOperation(i);
}

// ---- whole document ----

void WorkspaceDocument::clear() {
    // Operations and constraints hold raw scan pointers, so they go before the groups that own the
    // scans; the other order would let listeners meet pointers to scans already freed.
    resetOperations();
    resetConstraints();
    resetGroups();
    setUnitOfMeasurement(QString());
    setAccuracy(0.0);
    resetVersion();
    setFilePath(QString());
}

// Copies the lists but not what they point to: a later insertion does not show in the result,
// while an edit to a listed scan does.
WorkspaceData WorkspaceDocument::data() const {
    WorkspaceData d;
    d.version = m_version.toUtf8().toStdString();
    d.accuracy = m_accuracy;
    d.unitOfMeasurement = m_unitOfMeasurement.toUtf8().toStdString();
    d.groups = m_groups;
    d.constraints = m_constraints;
    d.operations = m_operations;
    return d;
}

bool WorkspaceDocument::load(const QString& filePath) {
    // Read everything first: a failure leaves the document as it was.
    return load(filePath, WorkspaceXmlReader::read(filePath.toUtf8().toStdString()));
}

// The data is taken by value, so its shared pointers keep the content alive through clear(), even
// if it came from this very document.
bool WorkspaceDocument::load(const QString& filePath, WorkspaceData d) {
    clear();
    setVersion(QString::fromStdString(d.version));
    setFilePath(filePath);
    setAccuracy(d.accuracy);
    setUnitOfMeasurement(QString::fromStdString(d.unitOfMeasurement));
    // Groups come first, so the scans that constraints and operations refer to are already in the
    // document when those are announced.
    for (size_t i = 0; i < d.groups.size(); ++i) insertGroup(static_cast<int>(i), d.groups[i]);
    for (size_t i = 0; i < d.constraints.size(); ++i)
        insertConstraint(static_cast<int>(i), d.constraints[i]);
    for (size_t i = 0; i < d.operations.size(); ++i)
        insertOperation(static_cast<int>(i), d.operations[i]);
    return true;
}

bool WorkspaceDocument::save(const QString& filePath) {
    // A project open in another program is never written over its own file.
    if (ProjectHold::isReadOnly(*this) && ScanFileOrder::sameFile(filePath, m_filePath))
        throw ParsingError("The project is open read-only: '" + filePath.toUtf8().toStdString() +
                           "' is not written.");
    WorkspaceXmlWriter::write(data(), filePath.toUtf8().toStdString());
    // Reached only when the write did not throw, so after a failed save the document keeps its old
    // path.
    setFilePath(filePath);
    return true;
}

bool WorkspaceDocument::autosave() {
    // A project that was never saved has no folder: nothing is written (the working folder
    // is no place for it).
    if (m_filePath.isEmpty()) return false;
    // Another program has this project open, and its autosave is beside the project too.
    if (ProjectHold::isReadOnly(*this)) return false;
    // The folder of the project file, not the working folder, so the autosave is found beside its
    // project.
    const QString folder = QFileInfo(m_filePath).absolutePath();
    const QString autosavePath = QDir(folder).filePath(QStringLiteral("~autosave.xml"));
    const QString backupPath = QDir(folder).filePath(QStringLiteral("~autosave-backup.xml"));
    // Both names are our own. Whatever else sits there (a link, which may lead out of a
    // folder received from someone else; a FIFO, which would block the window; a folder) is
    // left alone, and no autosave is written.
    for (const QString& path : {autosavePath, backupPath}) {
        struct stat st;
        // lstat looks at a link itself instead of its target. A name that does not exist yet makes
        // the call fail and is accepted, as the write will create it.
        if (::lstat(QFile::encodeName(path).constData(), &st) == 0 && !S_ISREG(st.st_mode)) {
            TOLV_LOG(2, "Cannot write " << path.toStdString() << ": it is "
                                        << TolvPlatform::fileKindName(st.st_mode)
                                        << ", not a regular file; the project is not autosaved.");
            return false;
        }
    }
    try {
        // Keep the previous autosave as the backup while the new one is written; a backup
        // left by an interrupted autosave is never overwritten. Both files are written
        // through a temporary file and a rename, so neither is ever partial, and neither
        // is read or written through a link.
        const auto refuseLinks = TolvPlatform::TargetLinks::Refuse;
        // A backup is made only when an autosave exists and no backup does. If both exist, an
        // earlier run stopped halfway, and its backup stays until the new autosave is written.
        if (QFile::exists(autosavePath) && !QFile::exists(backupPath)) {
            std::string error;
            const int fd = TolvPlatform::openRegularFileForReading(
                QFile::encodeName(autosavePath).toStdString(), &error, refuseLinks);
            QFile previous;
            if (fd < 0 || !previous.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
                // After a successful open the QFile closes the descriptor itself; only when
                // opening fails must it be closed by hand.
                if (fd >= 0) ::close(fd);
                throw std::runtime_error("Cannot read " + autosavePath.toStdString() + ": " +
                                         (fd < 0 ? error : previous.errorString().toStdString()));
            }
            AtomicFileWriter::write(backupPath, previous.readAll(), refuseLinks);
        }
        // If this throws, the removal of the backup below is skipped and the handler can still
        // fall back on it.
        WorkspaceXmlWriter::write(data(), autosavePath.toUtf8().toStdString(), refuseLinks);
        // On this platform the autosave carries no hidden mark: its name must stay
        // "~autosave.xml", which the crash capture records.
        QFile::remove(backupPath);
        return true;
    } catch (const std::exception& e) {
        // The previous autosave is still in place: the new one only ever replaces it by an
        // atomic rename. Only when there is none, the backup takes its place.
        if (!QFile::exists(autosavePath) && QFile::exists(backupPath))
            QFile::rename(backupPath, autosavePath);
        TOLV_LOG(2, e.what());
        return false;
    }
}
