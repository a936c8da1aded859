/*
 * Clears away what interrupted writes left in a project's folder and in its Data folder:
 * temporaries of the project's files and empty placeholders. The paths its scans refer to are
 * gathered first, then live locks are looked up; one such lock turns removal off, while sorting
 * and reporting go on. A file's name, size and owner decide its fate, and doubtful ones are kept
 * and reported. Each removal goes through the opened folder that listed the file, and the outcome
 * is gathered in one report.
 */
#include "app/projectfiles/projectleftovers.h"

#include "app/projectfiles/bubbleviewthumbnailpath.h"
#include "app/projectfiles/projectlock.h"
#include "app/workspace/workspacedocument.h"
#include "platform/posix/posixfile.h"
#include "tolvcore/utils/log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

#include <climits>
#include <unistd.h>

namespace ProjectLeftovers {

namespace {

using TolvPlatform::OpenFolder;

// The sets below compare paths as text, so every path put into them needs this one form:
// "/p/Data/../Data/a.kcl" becomes "/p/Data/a.kcl". Links are not resolved.
QString absolute(const std::string& path) {
    return QDir::cleanPath(QFileInfo(QString::fromStdString(path)).absoluteFilePath());
}

QString pathOf(const QString& folder, const std::string& name) {
    return QDir(folder).filePath(QFile::decodeName(QByteArray::fromStdString(name)));
}

// The target's name in the safe file writer's temporary name "<target>.tmpXXXXXX" (six of
// [0-9a-z]); empty when the name is not of that form.
std::string temporaryStem(const std::string& name) {
    static const QRegularExpression temporary(QStringLiteral("^(.+)\\.tmp[0-9a-z]{6}$"));
    // Latin-1 maps each byte to one character, so a name in any encoding can be matched, and the
    // 10 cut off below are bytes: "a.kcl.tmp0a1b2c" gives "a.kcl".
    const QRegularExpressionMatch match =
        temporary.match(QString::fromLatin1(name.data(), int(name.size())));
    return match.hasMatch() ? name.substr(0, name.size() - 10) : std::string();
}

// Whether a temporary's stem is the target's name: the writer cuts a long name so that the
// temporary's fits the file system's limit.
bool isTemporaryOf(const std::string& stem, const std::string& target) {
    if (stem == target) return true;
    constexpr size_t kSuffix = 10;  // ".tmp" and six characters
    // With a NAME_MAX of 255, a target of 250 bytes leaves 245 for the stem, and stems from 242
    // bytes on are accepted if the target begins with them. The length test matters: without it, a
    // short stem such as "scan" would pass for any long name beginning that way.
    return target.size() + kSuffix > NAME_MAX && stem.size() + kSuffix + 3 >= NAME_MAX &&
           target.compare(0, stem.size(), stem) == 0;
}

bool isTemporaryOfAny(const std::string& stem, const QSet<QString>& targets) {
    // The lookup settles whole names; the loop is needed for stems that were cut.
    if (targets.contains(QFile::decodeName(QByteArray::fromStdString(stem)))) return true;
    for (const QString& target : targets)
        if (isTemporaryOf(stem, QFile::encodeName(target).toStdString())) return true;
    return false;
}

// Carries out and records the decisions made in clean. With removal off, remove does nothing and
// records nothing, while keep still reports.
class Cleaner {
public:
    Cleaner(Report& report, bool mayRemove) : m_report(report), m_mayRemove(mayRemove) {}

    void remove(const OpenFolder& folder, const QString& path, const OpenFolder::File& file,
                const char* what) {
        if (!m_mayRemove) return;
        std::string error;
        // A file enters the report only once it is really gone; a failed removal is found in the
        // log alone.
        if (folder.removeRegularFile(file, &error)) {
            TOLV_LOG(0, "Removed " << what << " '" << path.toStdString() << "'.");
            m_report.removed << path;
        } else {
            TOLV_LOG(1, "Cannot remove " << what << " '" << path.toStdString() << "': " << error);
        }
    }

    void keep(const QString& path, const char* why) {
        TOLV_LOG(0, "'" << path.toStdString() << "' was kept: " << why << ".");
        m_report.kept << path;
    }

private:
    Report& m_report;
    bool m_mayRemove;
};

}  // namespace

Report clean(const WorkspaceDocument& document, const QString& ownLockFile) {
    Report report;
    if (document.filePath().isEmpty()) return report;
    const QFileInfo projectFile(document.filePath());
    const QString folder = projectFile.absolutePath();
    const QString data = QDir(folder).filePath(QStringLiteral("Data"));

    QSet<QString> referenced;
    for (const auto& group : document.groups())
        for (const auto& scan : group->scans) {
            referenced.insert(absolute(scan->filePath));
            if (!scan->bubbleViewFilePath.empty()) {
                const QString bubbleView = absolute(scan->bubbleViewFilePath);
                referenced.insert(bubbleView);
                // No scan names its thumbnail, so the path is derived here; otherwise a temporary
                // of a thumbnail would count as foreign.
                referenced.insert(QString::fromStdString(
                    bubbleViewThumbnailPath(bubbleView.toUtf8().toStdString())));
            }
        }
    // The names of the referenced files that lie in Data.
    QSet<QString> referencedInData;
    const QString cleanData = QDir::cleanPath(QFileInfo(data).absoluteFilePath());
    for (const QString& path : referenced) {
        const QFileInfo info(path);
        // Only files directly in Data count. A scan pointing at "/other/a.kcl" must not make
        // "Data/a.kcl" look referenced.
        if (QDir::cleanPath(info.absolutePath()) == cleanData) referencedInData.insert(info.fileName());
    }

    report.heldBy = ProjectLock::liveLocksIn(folder, ownLockFile);
    // Decided once for both folders: a single live lock is enough to keep everything.
    const bool mayRemove = report.heldBy.isEmpty();
    if (!mayRemove)
        TOLV_LOG(0, "Files left behind by interrupted writes in '"
                        << folder.toStdString() << "' are kept: '"
                        << report.heldBy.first().toStdString()
                        << "' is held by a running program.");
    Cleaner cleaner(report, mayRemove);
    const unsigned me = unsigned(::geteuid());

    // Beside the project: the temporaries of its own files only.
    const OpenFolder projectFolder(QFile::encodeName(folder).toStdString());
    // Other files may share the folder, so a "notes.xml.tmp0a1b2c" is kept and reported, not
    // removed.
    const QSet<QString> ownFiles = {projectFile.fileName(), QStringLiteral("~autosave.xml"),
                                    QStringLiteral("~autosave-backup.xml")};
    for (const OpenFolder::File& file : projectFolder.regularFiles()) {
        const std::string stem = temporaryStem(file.name);
        if (stem.empty()) continue;
        const QString path = pathOf(folder, file.name);
        if (!isTemporaryOfAny(stem, ownFiles))
            cleaner.keep(path, "it is not a temporary file of this project");
        else if (file.owner != me)
            cleaner.keep(path, "it belongs to another user");
        else
            cleaner.remove(projectFolder, path, file, "the temporary file");
    }

    // Data: only a real folder of the project; through a link, nothing is touched.
    const OpenFolder dataFolder = projectFolder.child("Data");
    // The link test only explains the early return; the report still carries what was done beside
    // the project.
    if (!dataFolder.isOpen()) {
        std::string target;
        if (projectFolder.isLink("Data", &target))
            TOLV_LOG(0, "The Data folder '" << data.toStdString() << "' is a link to '" << target
                                            << "': nothing in it is removed, as files there "
                                               "may belong to others.");
        return report;
    }

    static const QRegularExpression dataFile(QStringLiteral("^.+\\.(kcl|qbx)$"));
    // The names conversions claim: "<stem>_<index>" and a number when that was taken.
    static const QRegularExpression placeholderName(
        QStringLiteral("^.+_[0-9]+( \\([0-9]+\\))?\\.(kcl|qbx)$"));
    // Both passes work on this one listing, so the entry judged empty in the first is the very one
    // handed over for removal in the second.
    const std::vector<OpenFolder::File> files = dataFolder.regularFiles();

    // Empty placeholders first, so their temporaries count as ours.
    QSet<QString> placeholders;
    for (const OpenFolder::File& file : files) {
        const QString name = QFile::decodeName(QByteArray::fromStdString(file.name));
        // A referenced file is passed over even when it is empty.
        if (!dataFile.match(name).hasMatch() || referencedInData.contains(name)) continue;
        const QString path = pathOf(data, file.name);
        // Content outweighs the name: a "scan_3.kcl" with a single byte is reported as
        // unreferenced and stays.
        if (file.size > 0) {
            TOLV_LOG(1, "'" << path.toStdString()
                            << "' is not referenced by the project; it was kept.");
            // "scan_3.kcl" and "scan_3 (2).qbx" fit the pattern; an empty "scan.kcl" does not and
            // is kept.
            report.unreferenced << path;
        } else if (!placeholderName.match(name).hasMatch()) {
            cleaner.keep(path, "it is empty, but not named as a conversion names its files");
        } else if (file.owner != me) {
            cleaner.keep(path, "it belongs to another user");
        } else {
            placeholders.insert(name);
        }
    }
    // No scan refers to the placeholder of an interrupted conversion, so without this union
    // "scan_3.kcl.tmp0a1b2c" would be kept as foreign while its "scan_3.kcl" is removed.
    QSet<QString> ours = referencedInData;
    ours.unite(placeholders);
    for (const OpenFolder::File& file : files) {
        const QString name = QFile::decodeName(QByteArray::fromStdString(file.name));
        const QString path = pathOf(data, file.name);
        // Name, size and owner were checked in the first pass, so membership in the set is enough
        // here.
        if (placeholders.contains(name)) {
            cleaner.remove(dataFolder, path, file, "the empty placeholder");
            continue;
        }
        const std::string stem = temporaryStem(file.name);
        // Names without the temporary form need nothing more: data files were dealt with in the
        // first pass, and other files are left alone without a report.
        if (stem.empty()) continue;
        if (!isTemporaryOfAny(stem, ours))
            cleaner.keep(path, "it is not a temporary file of this project's data");
        else if (file.owner != me)
            cleaner.keep(path, "it belongs to another user");
        else
            cleaner.remove(dataFolder, path, file, "the temporary file");
    }
    return report;
}

}  // namespace ProjectLeftovers
