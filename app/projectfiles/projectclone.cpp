/*
 * Clones a project into another folder in two stages. plan() settles each target name without
 * writing anything; cloneProject() then copies the data files, builds a second document from the
 * open one and saves it. The plan is keyed by the addresses of the document's scans, so the
 * document must not change between the two calls. Constraints and operations refer to scans by
 * pointer, so the groups are cloned first and a map from old to new scans redirects those
 * pointers.
 */
#include "app/projectfiles/projectclone.h"

#include "app/conversion/conversiondriver.h"
#include "app/jobs/scopedprogress.h"
#include "app/progress/progressbar.h"
#include "app/projectfiles/scanfileorder.h"
#include "app/workspace/constraint.h"
#include "app/workspace/operation.h"
#include "app/workspace/workspacedocument.h"
#include "platform/posix/safefile.h"
#include "tolvcore/utils/log.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>
#include <unistd.h>

namespace ProjectClone {

namespace {

// The context "FileMenu" is part of the lookup key, so translations are found only under that
// name.
QString tr(const char* text) {
    return QCoreApplication::translate("FileMenu", text);
}

using ScanFileOrder::fileKey;

// "name.ext", "name (2).ext", "name (3).ext", ...: the first not taken.
QString freeName(const QString& name, const QSet<QString>& taken) {
    // Only the last suffix is kept apart: with "a.tar.gz" taken, the next candidate is "a.tar
    // (2).gz". The loop ends because the taken set is finite.
    if (!taken.contains(name)) return name;
    const QFileInfo info(name);
    const QString base = info.completeBaseName();
    const QString suffix = info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix();
    for (int k = 2;; ++k) {
        const QString candidate = QStringLiteral("%1 (%2)%3").arg(base).arg(k).arg(suffix);
        if (!taken.contains(candidate)) return candidate;
    }
}

QString projectFileName(const WorkspaceDocument& document) {
    const QString name = QFileInfo(document.filePath()).fileName();
    // A project never saved has no name of its own yet.
    return name.isEmpty() ? tr("New Project") + QStringLiteral(".xml") : name;
}

std::string utf8(const QString& s) {
    return s.toUtf8().toStdString();
}

}  // namespace

// Names only what the clone writes: a source that already lies at its target has no entry in
// copies and is not listed.
QStringList Plan::files() const {
    QStringList all{projectFile};
    for (const Copy& c : copies) all << c.target;
    return all;
}

// An empty result means the folder is acceptable. The clone keeps the project's file name, so in
// the project's own folder it would be written over the original. A project never saved has no
// folder to collide with.
QString targetProblem(const WorkspaceDocument& document, const QString& folder) {
    if (folder.isEmpty()) return tr("No folder was chosen.");
    const QString path = document.filePath();
    if (!path.isEmpty() && ScanFileOrder::sameFile(QFileInfo(path).absolutePath(),
                                                   QFileInfo(folder).absoluteFilePath()))
        return tr(
            "The project cannot be cloned into its own folder.\nPlease choose another "
            "folder.");
    return QString();
}

// Works in passes: gather the sources, reserve the names of those already in the target's Data
// folder, name the rest and list the copies, then record the new paths of each scan.
Plan plan(const WorkspaceDocument& document, const QString& folder) {
    Plan p;
    p.folder = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    const QDir target(p.folder);
    const QDir data(target.absoluteFilePath(QStringLiteral("Data")));
    p.projectFile = target.absoluteFilePath(projectFileName(document));

    // The sources, in the order the clone writes them.
    std::vector<QString> sources;
    for (const auto& group : document.groups())
        for (const auto& scan : group->scans)
            if (scan && !ConversionDriver::needsConversion(*scan)) {
                // Null scans and scans still needing conversion are left out; the latter get no
                // entry in scanPaths, and their clones keep the original paths.
                sources.push_back(QString::fromStdString(scan->filePath));
                if (!scan->bubbleViewFilePath.empty())
                    sources.push_back(QString::fromStdString(scan->bubbleViewFilePath));
            }

    // A source that already lies in the target's Data keeps its name there, before any other
    // source may take that name and overwrite it.
    QHash<QString, QString> targetOf;  // source key -> target path
    QSet<QString> taken;
    const QString dataKey = fileKey(data.absolutePath());
    for (const QString& source : sources) {
        const QString key = fileKey(source);
        // For a clone into /t with the sources /x/a.qbx and /t/Data/a.qbx, this pass reserves
        // "a.qbx" for the second, so the first becomes "a (2).qbx". In a single pass the first
        // would take the name and be copied over the second.
        if (QFileInfo(key).absolutePath() == dataKey && !targetOf.contains(key)) {
            const QString name = QFileInfo(key).fileName();
            targetOf.insert(key, data.absoluteFilePath(name));
            taken.insert(name);
        }
    }
    QSet<QString> planned;
    for (const QString& source : sources) {
        const QString key = fileKey(source);
        // A file used by several scans has one key and so one target; only its first appearance
        // picks a name.
        if (!targetOf.contains(key)) {
            const QString name = freeName(QFileInfo(source).fileName(), taken);
            taken.insert(name);
            targetOf.insert(key, data.absoluteFilePath(name));
        }
        const QString destination = targetOf.value(key);
        // Each source is copied once, and one whose target is the file itself is not copied at
        // all.
        if (!planned.contains(key) && fileKey(destination) != key) {
            p.copies.push_back({source, QDir::toNativeSeparators(destination)});
            planned.insert(key);
        }
    }
    for (const auto& group : document.groups())
        for (const auto& scan : group->scans)
            if (scan && !ConversionDriver::needsConversion(*scan)) {
                // This walk applies the same filter as the one that gathered the sources, so each
                // lookup finds its entry. The two conditions must change together. A scan without
                // a bubble view keeps an empty path.
                const QString cloud =
                    targetOf.value(fileKey(QString::fromStdString(scan->filePath)));
                const QString bubble =
                    scan->bubbleViewFilePath.empty()
                        ? QString()
                        : targetOf.value(fileKey(QString::fromStdString(scan->bubbleViewFilePath)));
                p.scanPaths[scan.get()] = {QDir::toNativeSeparators(cloud),
                                           QDir::toNativeSeparators(bubble)};
            }
    return p;
}

// Throws std::runtime_error on failure. The source is opened before the writer, so an unreadable
// source fails before the target is touched.
void copyFile(const QString& source, const QString& target) {
    std::string error;
    const int in = TolvPlatform::openRegularFileForReading(utf8(source), &error);
    if (in < 0) throw std::runtime_error("cannot read '" + utf8(source) + "': " + error);
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{in};
    // The clone names its data files itself: never written through a link.
    TolvPlatform::SafeFileWriter out;
    if (!out.open(utf8(target), TolvPlatform::TargetLinks::Refuse) || !out.flush())
        throw std::runtime_error("cannot write '" + utf8(target) + "': " + out.errorText());
    // One call copies at most 1 GiB and may copy less, so a 2.5 GiB file takes at least three
    // calls and a last one returning 0. The null offsets make both descriptors advance their own
    // positions, which lets the next call, or the fallback's reads, carry on where the last one
    // stopped.
    for (;;) {
        // The kernel copies without a round trip through this process where it can.
        const ssize_t n = ::copy_file_range(in, nullptr, out.fd(), nullptr, size_t(1) << 30, 0);
        if (n == 0) break;
        if (n > 0) continue;
        if (errno == EINTR) continue;
        if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
            throw std::runtime_error("cannot copy '" + utf8(source) + "': " + std::strerror(errno));
        // A file system without the kernel copy: read and write.
        std::vector<char> buffer(size_t(4) << 20);
        // A read may return fewer bytes than asked for, so only 0 counts as the end of the file.
        for (;;) {
            const ssize_t r = ::read(in, buffer.data(), buffer.size());
            if (r < 0 && errno == EINTR) continue;
            if (r < 0)
                throw std::runtime_error("cannot read '" + utf8(source) +
                                         "': " + std::strerror(errno));
            if (r == 0) break;
            // A failed write leaves the loop without throwing; the commit() check below is the
            // only one after it, so that call has to report the failure.
            if (!out.write(buffer.data(), size_t(r))) break;
        }
        break;
    }
    // Both ways of copying end here, while an exception thrown above skips the commit.
    if (!out.commit())
        throw std::runtime_error("cannot write '" + utf8(target) + "': " + out.errorText());
}

// Makes a deep copy whose scan pointers lead to the cloned scans. The type tag alone decides the
// static_cast, so it must match the object's real class.
std::shared_ptr<Operation> copyOperation(const ScanMap& clones, const Operation& operation) {
    const auto cloneOf = [&clones](const TolvOmbrin::Scan* scan) -> TolvOmbrin::Scan* {
        const auto found = clones.find(scan);
        // A scan that is not in the map becomes null, so a copied operation never points into the
        // original document.
        return found != clones.end() ? found->second : nullptr;
    };
    const auto cloneSet = [&](const ScanSet& set) {
        ScanSet result;
        for (TolvOmbrin::Scan* scan : set) result.insert(scan ? cloneOf(scan) : nullptr);
        return result;
    };
    switch (operation.type) {
        case Operation::BATCH: {
            auto copy = std::make_shared<BatchOperation>();
            // Batches are copied recursively, in order; null children are dropped.
            for (const auto& child : static_cast<const BatchOperation&>(operation).operations)
                if (child) copy->operations.push_back(copyOperation(clones, *child));
            return copy;
        }
        case Operation::MERGE_SPLIT: {
            const auto& source = static_cast<const MergeSplitOperation&>(operation);
            auto copy = std::make_shared<MergeSplitOperation>();
            copy->scansBefore = {cloneSet(source.scansBefore.first),
                                 cloneSet(source.scansBefore.second)};
            copy->scansAfter = {cloneSet(source.scansAfter.first),
                                cloneSet(source.scansAfter.second)};
            return copy;
        }
        case Operation::ALIGNMENT: {
            const auto& source = static_cast<const AlignmentOperation&>(operation);
            auto copy = std::make_shared<AlignmentOperation>();
            copy->transform = source.transform;
            // The bound comes from the new operation, so its snapshots must exist from
            // construction and must not outnumber the source's.
            for (size_t i = 0; i < copy->snapshots.size(); ++i) {
                copy->snapshots[i].transform = source.snapshots[i].transform;
                copy->snapshots[i].scan = cloneOf(source.snapshots[i].scan);
            }
            return copy;
        }
        default:
            // A new operation type needs its own case above, or cloning a project that contains
            // one throws here.
            throw std::invalid_argument("unknown operation type " + std::to_string(operation.type));
    }
}

// Returns false after logging when a copy or the final save fails. Files copied before the failure
// stay in the target folder.
bool cloneProject(const WorkspaceDocument& document, const Plan& plan) {
    const QString title = tr("Cloning project...");
    ScopedProgress progress(title, false, false);
    if (ProgressBar* window = progress.window()) window->resetTicks(0, title);

    // Copy phase.
    QString current;
    try {
        // Data is created only when something will be copied into it. If that fails, no source has
        // been reached yet and the log names an empty path.
        if (!plan.copies.empty() &&
            !QDir().mkpath(QDir(plan.folder).absoluteFilePath(QStringLiteral("Data"))))
            throw std::runtime_error("cannot create the folder '" +
                                     utf8(QDir(plan.folder).absoluteFilePath("Data")) + "'");
        for (const Copy& c : plan.copies) {
            current = c.source;
            copyFile(c.source, c.target);
        }
    } catch (const std::exception& e) {
        TOLV_LOG(1, "Unable to clone '" << utf8(current) << "'.");
        TOLV_LOG(1, "Exception occurred: " << e.what() << ".");
        // Leaving before the document is built means no project file is written that names files
        // which were not copied.
        return false;
    } catch (...) {
        TOLV_LOG(1, "Unable to clone '" << utf8(current) << "'.");
        TOLV_LOG(1, "Unhandled exception occurred.");
        return false;
    }

    // The clone document: a version the upgrade recomputes the boxes of.
    WorkspaceDocument clone;
    clone.setVersion(QStringLiteral("1.00"));
    clone.setAccuracy(document.accuracy());
    clone.setUnitOfMeasurement(document.unitOfMeasurement());
    ScanMap clones;
    for (size_t g = 0; g < document.groups().size(); ++g) {
        const auto& source = *document.groups()[g];
        auto group = std::make_shared<TolvOmbrin::ScansGroup>(source.name);
        for (const auto& scan : source.scans) {
            if (!scan) continue;
            // The copy is built with the new group as its parent, not the source's, and keeps the
            // scan's index.
            auto copy =
                std::make_shared<TolvOmbrin::Scan>(group.get(), scan->filePath, scan->index);
            copy->bubbleViewFilePath = scan->bubbleViewFilePath;
            // Paths change only for planned scans: one still awaiting conversion goes on referring
            // to its original file.
            const auto paths = plan.scanPaths.find(scan.get());
            if (paths != plan.scanPaths.end()) {
                copy->filePath = utf8(paths->second.first);
                copy->bubbleViewFilePath = utf8(paths->second.second);
            }
            copy->poseTransform = scan->poseTransform;
            copy->transform = scan->transform;
            // The map records the pointer addScan returns, which is what the constraints and
            // operations below will hold.
            clones[scan.get()] = group->addScan(copy);
        }
        clone.insertGroup(int(g), group);
    }
    const auto cloneOf = [&clones](const TolvOmbrin::Scan* scan) -> TolvOmbrin::Scan* {
        const auto found = clones.find(scan);
        return found != clones.end() ? found->second : nullptr;
    };
    // Runs after the loop over all groups, because cloneOf yields null for a scan not yet in the
    // map and a constraint's points may refer to scans of different groups.
    for (size_t i = 0; i < document.constraints().size(); ++i) {
        const Constraint& source = *document.constraints()[i];
        auto copy = std::make_shared<Constraint>();
        copy->color = source.color;
        for (size_t r = 0; r < copy->points.size(); ++r) {
            copy->points[r].position = source.points[r].position;
            copy->points[r].scan = cloneOf(source.points[r].scan);
        }
        clone.insertConstraint(int(i), copy);
    }
    // Inserting at the same index keeps the operations in the original order.
    for (size_t i = 0; i < document.operations().size(); ++i)
        clone.insertOperation(int(i), copyOperation(clones, *document.operations()[i]));

    try {
        // The project file is written last, once the data files it refers to are in place.
        clone.save(QDir::toNativeSeparators(plan.projectFile));
        return true;
    } catch (const std::exception& e) {
        TOLV_LOG(2, e.what());
    }
    TOLV_LOG(1, "Unable to clone '" << utf8(document.filePath()) << "'.");
    TOLV_LOG(1, "Cannot write document.");
    return false;
}

}  // namespace ProjectClone
