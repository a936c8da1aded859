/*
 * Runs a converter over scans and points the project's scan records at the files it made.
 * convertScan and convertScans follow one path: copy paths, indices, folder and settings into
 * locals, call the converter inside runInWorkerThread, hand each result to writeConvertedScan,
 * then finish with markConverted. After the copying, a scan pointer serves only to find its record
 * again. Exceptions from a converter are caught before they leave the worker function and come
 * back as a missing result or a flag.
 */
#include "app/conversion/conversiondriver.h"

#include "app/application/application.h"
#include "app/conversion/scanconversion.h"
#include "app/jobs/runinworkerthread.h"
#include "app/jobs/scopedprogress.h"
#include "app/progress/progressbar.h"
#include "app/settings/settings.h"
#include "app/workspace/workspacedocument.h"
#include "tolvcore/threads/cancelexception.h"
#include "tolvcore/threads/threadpool.h"
#include "tolvcore/utils/log.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUndoStack>

#include <filesystem>
#include <optional>

namespace ConversionDriver {

namespace {

// What one conversion needs, taken from the document on the GUI thread.
struct Job {
    std::string filePath;
    uint32_t index = 0;
};

// Both vectors have one entry per job, at the job's own position; a result stays empty unless its
// conversion returned.
struct Outcome {
    std::vector<char> flags;
    std::vector<std::optional<ConvertedScan>> results;
};

QString tr(const char* text) {
    return QCoreApplication::translate("ConversionDriver", text);
}

QString scanTitle(const Job& job) {
    return tr("Converting %1 (Scan #%2)...")
        .arg(QFileInfo(QString::fromStdString(job.filePath)).fileName())
        .arg(job.index);
}

// A null what stands for an exception that is not a std::exception and so has no text.
void logScanFailure(const std::string& filePath, const char* what) {
    TOLV_LOG(1, "Unable to convert '" << filePath << "'.");
    if (what)
        TOLV_LOG(1, "Exception occurred: " << what << ".");
    else
        TOLV_LOG(1, "Unhandled exception occurred.");
}

// An empty std::function tests false, which is how the default argument selects convertScanFile.
Converter orDefault(const Converter& converter) {
    return converter ? converter : Converter(&convertScanFile);
}

ConversionSettings currentSettings() {
    Application* app = Application::instance();
    return ConversionSettings::fromSettings(app ? app->settings() : nullptr);
}

WorkspaceDocument* document() {
    Application* app = Application::instance();
    return app ? app->workspaceDocument() : nullptr;
}

// The project has changed since its last save: out of the clean state, then autosaved.
void markConverted() {
    Application* app = Application::instance();
    if (!app) return;
    // writeConvertedScan pushes no undo command, so the stack by itself would not notice the
    // change.
    if (QUndoStack* stack = app->undoStack()) stack->resetClean();
    if (WorkspaceDocument* doc = app->workspaceDocument()) doc->autosave();
}

}  // namespace

// Folds ASCII letters only, whatever the locale: "A.KCL" gives ".kcl" and false, while a path
// without an extension gives an empty string and true.
bool needsConversion(const TolvOmbrin::Scan& scan) {
    std::string ext = std::filesystem::u8path(scan.filePath).extension().u8string();
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return ext != ".kcl";
}

namespace {

// The folder of a project never saved: the user's own data folder, never the working one.
std::string unsavedProjectFolder() {
    QString base = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    // Qt returns an empty string when it cannot determine the location; without this fallback the
    // folder would become "/Unsaved project" at the root.
    if (base.isEmpty()) base = QDir::homePath() + QStringLiteral("/.local/share/TVKLumarin");
    return (base + QStringLiteral("/Unsaved project")).toStdString();
}

}  // namespace

std::string projectFolder(const WorkspaceDocument& document) {
    if (!document.filePath().isEmpty())
        return QFileInfo(document.filePath()).absolutePath().toStdString();
    return unsavedProjectFolder();
}

// Finds the scan by address and takes its indices from the document as it is now, not as it was
// when the conversion began. The pointer is compared but not dereferenced, so it may belong to a
// scan removed since.
bool writeConvertedScan(WorkspaceDocument& doc, const TolvOmbrin::Scan* scan,
                        const ConvertedScan& converted) {
    const auto& groups = doc.groups();
    for (size_t g = 0; g < groups.size(); ++g) {
        const auto& scans = groups[g]->scans;
        for (size_t s = 0; s < scans.size(); ++s) {
            if (scans[s].get() != scan) continue;
            const int gi = int(g), si = int(s);
            doc.setScanFilePath(gi, si, QString::fromStdString(converted.filePath));
            // The former index selected a scan inside the source file, which the record no longer
            // names.
            doc.setScanIndex(gi, si, 0);
            doc.setScanBubbleViewFilePath(gi, si,
                                          QString::fromStdString(converted.bubbleViewFilePath));
            doc.setScanPoseTransform(gi, si, converted.poseTransform);
            doc.setScanSmartBoundingBox(gi, si, converted.smartBoundingBox);
            return true;
        }
    }
    return false;
}

bool convertScan(TolvOmbrin::Scan* scan, const Converter& converter) {
    WorkspaceDocument* doc = document();
    // A null scan or a missing document counts as a failure, and nothing is logged for it.
    if (!scan || !doc) return true;
    const Job job{scan->filePath, uint32_t(scan->index)};
    const std::string folder = projectFolder(*doc);
    const ConversionSettings settings = currentSettings();
    const Converter convert = orDefault(converter);

    // The lambda borrows the locals above by reference; they stay alive because this call hands
    // back its result before the function goes on. Each exception of the converter is logged and
    // turned into an empty result.
    std::optional<ConvertedScan> result = runInWorkerThread([&]() -> std::optional<ConvertedScan> {
        const QString title = scanTitle(job);
        ScopedProgress progress(title, false, false);
        if (ProgressBar* window = progress.window()) window->resetTicks(0, title);
        try {
            return convert(job.filePath, job.index, folder, settings);
        } catch (const std::exception& e) {
            logScanFailure(job.filePath, e.what());
        } catch (...) {
            logScanFailure(job.filePath, nullptr);
        }
        return std::nullopt;
    });
    if (!result) return true;
    writeConvertedScan(*doc, scan, *result);
    markConverted();
    return false;
}

std::vector<char> convertScans(const std::vector<TolvOmbrin::Scan*>& scans, bool collectFailures,
                               const Converter& converter) {
    WorkspaceDocument* doc = document();
    std::vector<Job> jobs;
    jobs.reserve(scans.size());
    // A null scan still gets an empty job, so that position i means the same scan in jobs, flags,
    // results and the caller's list.
    for (TolvOmbrin::Scan* scan : scans)
        jobs.push_back(scan ? Job{scan->filePath, uint32_t(scan->index)} : Job{});
    const std::string folder = doc ? projectFolder(*doc) : unsavedProjectFolder();
    const ConversionSettings settings = currentSettings();
    const Converter convert = orDefault(converter);

    Outcome outcome = runInWorkerThread([&]() {
        const size_t n = jobs.size();
        Outcome out;
        // Starting from kFailed means a job that never runs needs no handling of its own; only
        // success or a cancel changes its flag.
        out.flags.assign(n, char(255));
        out.results.resize(n);
        // A flag of 255 alone cannot tell a failed scan from one not reached, and a cancel must.
        // With collectFailures false, if scan 0 converts, scan 1 fails and the user cancels before
        // scan 2, the flags become 0, 255, 1.
        std::vector<char> failed(n, 0);  // the scans whose own conversion failed
        const QString title = tr("Converting %1 Scan(s)...").arg(n);
        ScopedProgress progress(title, false, true);
        ProgressBar* window = progress.window();
        if (window) window->resetTicks(uint(n), title);
        try {
            TolvCore::ThreadPool pool(1);
            for (size_t i = 0; i < n; ++i) {
                // The index is copied because the loop moves on while the job may still be
                // waiting. What is captured by reference is declared outside the try block and so
                // outlives the pool.
                pool.schedule([&, i]() {
                    if (window) window->update(scanTitle(jobs[i]));
                    if (collectFailures) {
                        try {
                            out.results[i] =
                                convert(jobs[i].filePath, jobs[i].index, folder, settings);
                        } catch (...) {
                            failed[i] = 1;
                            // Passed on so that the batch stops; the handlers around pool.wait log
                            // the text, without the file's name.
                            throw;
                        }
                        out.flags[i] = 0;
                        return;
                    }
                    // Here the exception ends inside the job, so the remaining scans still get
                    // their turn.
                    try {
                        out.results[i] = convert(jobs[i].filePath, jobs[i].index, folder, settings);
                        out.flags[i] = 0;
                    } catch (const std::exception& e) {
                        logScanFailure(jobs[i].filePath, e.what());
                        failed[i] = 1;
                    } catch (...) {
                        logScanFailure(jobs[i].filePath, nullptr);
                        failed[i] = 1;
                    }
                });
            }
            // Both flags belong to the progress scope, which is how the user's cancel or pause
            // reaches the waiting pool.
            pool.wait(&progress.aborted, &progress.paused);
        } catch (const TolvCore::CancelException& e) {
            // The user's cancel: what was not converted, and did not fail on its own, is
            // flagged as cancelled, so that callers do not report it as failed.
            for (size_t i = 0; i < n; ++i)
                if (out.flags[i] != 0 && !failed[i]) out.flags[i] = kCancelled;
            TOLV_LOG(1, "Unable to convert.");
            TOLV_LOG(1, "Exception occurred: " << e.what() << ".");
        } catch (const std::exception& e) {
            TOLV_LOG(1, "Unable to convert.");
            TOLV_LOG(1, "Exception occurred: " << e.what() << ".");
        } catch (...) {
            TOLV_LOG(1, "Unable to convert.");
            TOLV_LOG(1, "Unhandled exception occurred.");
        }
        return out;
    });

    bool anyConverted = false;
    for (size_t i = 0; i < scans.size(); ++i) {
        // Scans converted before a cancel or a failure are still written to the project; only
        // those without a result are skipped.
        if (outcome.flags[i] != 0 || !outcome.results[i]) continue;
        anyConverted = true;
        if (doc) writeConvertedScan(*doc, scans[i], *outcome.results[i]);
    }
    if (anyConverted) markConverted();
    return outcome.flags;
}

}  // namespace ConversionDriver
