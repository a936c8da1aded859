/*
 * Turns scan files into groups of one unconverted scan each, in two passes: the files are sorted
 * and asked for their scans, which gives the progress window its total, then a group is built per
 * listed scan. A counter, when given, is wrapped into a lister, so both entry points end in the
 * same loop. The other functions keep no state: they derive thresholds from an accuracy, build a
 * dialog filter and vet a typed project name.
 */
#include "app/projectfiles/projectcreation.h"

#include "app/jobs/scopedprogress.h"
#include "app/progress/progressbar.h"
#include "app/projectfiles/scanfileorder.h"
#include "app/scanfiles/scanfilesupport.h"
#include "tolvcore/settings/settings.h"

#include <QCoreApplication>

namespace ProjectCreation {

namespace {

QString tr(const char* text) {
    return QCoreApplication::translate("FileMenu", text);
}

}  // namespace

GroupVector createGroupsForScans(QStringList paths, bool named, const ScanLister& lister) {
    const ScanLister list = lister ? lister : ScanLister([](const QString& path) {
        return checkScanFile(path).readableScans();
    });
    ScanFileOrder::sortByFileName(paths);

    const QString title = tr("Creating Groups...");
    ScopedProgress progress(title, false, false);
    // Entry f belongs to paths[f], so the paths must keep their sorted order from here on.
    std::vector<QList<int>> scans;
    scans.reserve(size_t(paths.size()));
    unsigned total = 0;
    for (const QString& path : paths) {
        scans.push_back(list(path));
        total += unsigned(scans.back().size());
    }
    ProgressBar* window = progress.window();
    if (window) window->resetTicks(total, title);

    GroupVector groups;
    groups.reserve(total);
    for (int f = 0; f < paths.size(); ++f) {
        const std::string file = paths[f].toUtf8().toStdString();
        for (const int i : scans[size_t(f)]) {
            if (window)
                window->update(tr("Creating Group for %1 (scan #%2)...").arg(paths[f]).arg(i));
            auto group = std::make_shared<TolvOmbrin::ScansGroup>();
            group->addScan(std::make_shared<TolvOmbrin::Scan>(group.get(), file, i));
            // The size is read before the push, so numbering starts at 0 and runs on across files:
            // files of 2 and 3 scans give #0 to #4.
            if (named) group->name = tr("Group #%1").arg(groups.size()).toUtf8().toStdString();
            groups.push_back(std::move(group));
        }
    }
    return groups;
}

GroupVector createGroupsForScans(QStringList paths, bool named, const ScanCounter& counter) {
    if (!counter) return createGroupsForScans(std::move(paths), named, ScanLister());
    // Holding the counter by reference is enough, as the lister is used only during this call. A
    // count of 3 gives 0, 1, 2; zero or less gives no group.
    return createGroupsForScans(std::move(paths), named, ScanLister([&counter](const QString& path) {
                                    QList<int> scans;
                                    for (int i = 0, n = counter(path); i < n; ++i) scans << i;
                                    return scans;
                                }));
}

// An accuracy of 0.01 gives ICP thresholds from 0.05 down to 0.01, while both multi-ICP thresholds
// are 0.01, hence the single step.
void applyAccuracyDefaults(TolvCore::Settings& settings, double accuracy) {
    settings.set("Application", "ICPMaxThreshold", 5.0 * accuracy);
    settings.set("Application", "ICPMinThreshold", accuracy);
    settings.set("Application", "ICPThresholdSteps", 3);
    settings.set("Application", "MultiICPMaxThreshold", accuracy);
    settings.set("Application", "MultiICPMinThreshold", accuracy);
    settings.set("Application", "MultiICPThresholdSteps", 1);
    settings.set("Drevantis", "AccuracyThreshold", 5.0 * accuracy);
}

QString scanFilesFilter(const QStringList& extensions) {
    QStringList patterns;
    for (const QString& extension : extensions) patterns << QStringLiteral("*.") + extension;
    return tr("All supported formats (%1)").arg(patterns.join(QLatin1Char(' ')));
}

// "~~a~b" becomes "a~b"; a name of tildes alone becomes empty, which projectNameProblem refuses.
QString withoutLeadingTildes(const QString& name) {
    int n = 0;
    while (n < name.size() && name.at(n) == QLatin1Char('~')) ++n;
    return name.mid(n);
}

// The first rule broken gives the reason. Trimming serves the emptiness test only: blanks around a
// name are neither refused nor removed.
QString projectNameProblem(const QString& name) {
    if (name.trimmed().isEmpty()) return tr("The project name is empty.");
    if (name.startsWith(QLatin1Char('~'))) return tr("The project name cannot start with '~'.");
    if (name == QLatin1String(".") || name == QLatin1String(".."))
        return tr("The project name cannot be '.' or '..'.");
    for (const QChar c : name)
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.category() == QChar::Other_Control)
            return tr("The project name cannot contain '/', '\\' or control characters.");
    return QString();
}

}  // namespace ProjectCreation
