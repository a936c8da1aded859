/*
 * Shows what the run will use and, on Finish, performs it. The wizard calls initializePage, which
 * rebuilds the summary from the settings store, and later validatePage, which wraps run and turns
 * exceptions into a warning. run converts the scans, hands runEngine to a worker thread, takes its
 * merges and passes them to AutoMergeApplier. The merges are applied after the worker has ended,
 * on the thread that called run.
 */
#include "gui/automerge/automergewizardrunpage.h"

#include <QFileInfo>
#include <QLocale>
#include <QTextEdit>
#include <QUndoStack>
#include <QVBoxLayout>

#include <exception>
#include <memory>
#include <set>
#include <string>

#include "app/application/application.h"
#include "app/dialogs/dialogservice.h"
#include "app/jobs/runinworkerthread.h"
#include "app/jobs/scopedprogress.h"
#include "app/progress/progressbar.h"
#include "app/settings/settings.h"
#include "app/workspace/workspacedocument.h"
#include "engine/run/drevantisengine.h"
#include "engine/run/drevantisruncontrol.h"
#include "gui/automerge/automergeapplier.h"
#include "gui/dialogs/conversionwarning.h"
#include "tolvcore/utils/log.h"
#include "viewport/scene/scenereloadguard.h"

namespace {

// The settings page writes under this same category, and the engine is given the same store.
constexpr const char* kCategory = "Drevantis";

TolvCore::Settings& settingsStore() {
    return *Application::instance()->settings();
}

}  // namespace

AutoMergeWizardRunPage::AutoMergeWizardRunPage(QWidget* parent)
    : QWizardPage(parent), m_summaryView(new QTextEdit(this)) {
    setTitle(tr("Run"));
    setSubTitle(tr("Review the automatic registration parameters."));
    setFinalPage(true);
    m_summaryView->setObjectName(QStringLiteral("summaryView"));
    m_summaryView->setReadOnly(true);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_summaryView);
}

// Has to be set before Finish is pressed; the runner is called on the worker thread. An empty
// runner brings back DrevantisEngine::run.
void AutoMergeWizardRunPage::setEngineRunner(EngineRunner runner) {
    m_engineRunner = std::move(runner);
}

// The pairs repeat the presets of the settings page. Both values have to fit: 2 with 10 is
// "Custom" here, though the settings page shows that pair as Fast.
QString AutoMergeWizardRunPage::matchingTypeName(int breakup, int preemptiveNeighborFeatures) {
    if (breakup == 2 && preemptiveNeighborFeatures == 8) return tr("Very fast");
    if (breakup == 1 && preemptiveNeighborFeatures == 10) return tr("Fast");
    if (breakup == 0 && preemptiveNeighborFeatures == 0) return tr("Accurate");
    return tr("Custom");
}

QList<int> AutoMergeWizardRunPage::selectedGroups() const {
    return field(QStringLiteral("groupsIndices")).value<QList<int>>();
}

void AutoMergeWizardRunPage::initializePage() {
    try {
        // Read again whenever the wizard enters the page, since the settings page may have stored
        // new values. The view is filled only at the end of showSummary, so clearing it on failure
        // removes a summary left from an earlier visit.
        showSummary();
    } catch (const std::exception& e) {
        TOLV_LOG(2, "Automatic registration summary: " << e.what());
        m_summaryView->clear();
    }
}

void AutoMergeWizardRunPage::showSummary() {
    TolvCore::Settings& settings = settingsStore();
    const WorkspaceDocument& document = *Application::instance()->workspaceDocument();
    const QLocale locale;
    // Filled with the two-argument arg(), which replaces both places in one pass, so a percent
    // sign and digit inside a value is not taken for a place.
    const QString item = QStringLiteral("<li><strong>%1</strong> %2</li>");
    QString html = QStringLiteral("<h3>%1</h3>").arg(tr("Automatic Registration"));
    html += QStringLiteral("<ul>");
    html += item.arg(tr("Accuracy threshold:"),
                     locale.toString(settings.getDouble(kCategory, "AccuracyThreshold"), 'g', 6) +
                         document.unitOfMeasurement().toHtmlEscaped());
    html += item.arg(tr("Downscale factor:"),
                     locale.toString(settings.getDouble(kCategory, "DownscaleFactor"), 'g', 6));
    html += item.arg(tr("Maximum keypoints per image:"),
                     locale.toString(settings.getInt(kCategory, "MaxKeypointsPerImage")));
    html += item.arg(
        tr("Matching type:"),
        matchingTypeName(settings.getInt(kCategory, "MatchingBreakup"),
                         settings.getInt(kCategory, "MatchingPreemptiveNeighborFeatures")));
    html += QStringLiteral("<li><strong>%1</strong></li>").arg(tr("Groups:"));
    html += QStringLiteral("<ul style=\"list-style-type:none;\">");
    for (int index : selectedGroups()) {
        if (index < 0 || index >= document.groupCount()) continue;
        const auto& group = document.groups()[size_t(index)];
        // Group names are free text and the view reads HTML, so a less-than sign in a name would
        // otherwise start a tag.
        html += QStringLiteral("<li>%1</li>")
                    .arg(QString::fromStdString(group ? group->name : "").toHtmlEscaped());
    }
    html += QStringLiteral("</ul></ul>");
    m_summaryView->setHtml(html);
}

bool AutoMergeWizardRunPage::validatePage() {
    // Nothing may leave a slot: a failure of any step is logged and shown, the project is
    // left as it was and the wizard stays open.
    const char* failure = nullptr;
    std::string what;
    try {
        // A false result comes back without a further warning from here; the code below is reached
        // by exceptions alone.
        return run(selectedGroups());
    } catch (const std::exception& e) {
        what = e.what();
        failure = "Automatic registration failed: ";
    } catch (...) {
        failure = "Automatic registration failed: unknown error";
    }
    TOLV_LOG(2, failure << what);
    Dialogs::warning(this, QString(),
                     tr("Automatic registration failed.\nCheck the Log for more information."));
    return false;
}

bool AutoMergeWizardRunPage::convertSelectedScans(const QList<int>& groupsIndices) {
    WorkspaceDocument& document = *Application::instance()->workspaceDocument();
    size_t total = 0;
    // The first pass only counts, to reserve the list in one allocation. Each index has to name an
    // existing group, as nothing is checked here.
    for (int g : groupsIndices) total += document.group(g)->scans.size();
    std::vector<TolvOmbrin::Scan*> scans;
    scans.reserve(total);
    for (int g : groupsIndices)
        for (const auto& scan : document.group(g)->scans) scans.push_back(scan.get());
    return convertScansOrWarn(this, scans);
}

bool AutoMergeWizardRunPage::run(const QList<int>& groupsIndices) {
    Application& app = *Application::instance();
    WorkspaceDocument& document = *app.workspaceDocument();
    // Conversion comes first, so a false result ends the run before the engine starts.
    if (!convertSelectedScans(groupsIndices)) return false;

    // Held until run returns, so it spans the engine, the applied merges and the messages.
    const SceneReloadGuard scenes;

    std::vector<DrevantisGroupMerge> merges;
    // A copy of the list, so the worker goes through a fixed set of groups rather than the
    // document's own list.
    const TolvOmbrin::GroupPtrVector groups = document.groups();
    const bool succeeded = runInWorkerThread(
        [this](const QList<int>& indices, const TolvOmbrin::GroupPtrVector& projectGroups,
               std::vector<DrevantisGroupMerge>& result) {
            return runEngine(indices, projectGroups, result);
        },
        groupsIndices, groups, merges);

    if (!succeeded) {
        Dialogs::warning(this, QString(),
                         tr("Automatic registration failed.\nCheck the Log for more information."));
        return false;
    }
    if (merges.empty()) {
        // The engine ended well; it found no pair of groups to join.
        TOLV_LOG(1, "Automatic registration found no groups to merge.");
        Dialogs::warning(this, QString(),
                         tr("Automatic registration found no groups to merge.\nRegister the "
                            "Scans using the manual tools."));
        return true;
    }
    // Every record is checked and its scans named before the first change.
    const std::vector<ResolvedGroupMerge> resolved =
        AutoMergeApplier::resolve(document.groups(), merges);
    // Taken before apply, because removing emptied groups shifts the indices that groupsIndices
    // refers to. The shared pointers keep hold of the scans for the count below.
    std::vector<std::shared_ptr<TolvOmbrin::Scan>> selectedScans;
    for (int g : groupsIndices)
        for (const auto& scan : document.group(g)->scans) selectedScans.push_back(scan);
    AutoMergeApplier::apply(resolved, groupsIndices.size(), document, *app.undoStack());

    // The engine may join only some of the groups: the user has to know the rest is theirs.
    std::set<const TolvOmbrin::ScansGroup*> remaining;
    // Counts the groups that now hold the chosen scans: of groups 0, 1 and 2 with only 1 merged
    // into 0, two owners remain and the warning says 2. When everything was joined there is one
    // owner and no warning.
    for (const auto& scan : selectedScans) remaining.insert(scan->owner);
    if (remaining.size() > 1) {
        TOLV_LOG(1, "Automatic registration left " << remaining.size()
                                                   << " groups that it could not join.");
        Dialogs::warning(this, QString(),
                         tr("Automatic registration could not join every group: %1 groups "
                            "remain.\nJoin them using the manual tools.")
                             .arg(int(remaining.size())));
    }
    return true;
}

bool AutoMergeWizardRunPage::runEngine(const QList<int>& groupsIndices,
                                       const TolvOmbrin::GroupPtrVector& groups,
                                       std::vector<DrevantisGroupMerge>& result) {
    Application& app = *Application::instance();
    ProgressBar* window = app.progressBar();
    const ScopedProgress progress(tr("Initializing..."), true, true);
    // The window may be null: the engine then gets a null progress bar and no handlers are
    // connected.
    if (window) {
        window->resetTicks(0, tr("Initializing..."));
        window->resetGlobalTicks(0, tr("Initializing..."));
    }
    const std::vector<int> indices(groupsIndices.begin(), groupsIndices.end());

    // The handlers hold the flags, not the engine: an Abort that arrives while the engine
    // is being destroyed on this thread writes into flags that are still alive.
    auto control = std::make_shared<DrevantisRunControl>();
    DrevantisEngine engine(groups, indices, app.settings(),
                           window ? static_cast<TolvCore::ProgressBar*>(window) : nullptr, control);
    if (const WorkspaceDocument* doc = app.workspaceDocument())
        engine.lengthUnit = doc->unitOfMeasurement().toStdString();
    QMetaObject::Connection connections[3];
    if (window) {
        // With the page as context, the handlers run in its GUI thread while the worker is busy in
        // the engine, so they touch only the shared control.
        connections[0] =
            connect(window, &ProgressBar::aborted, this, [control] { control->abort(); });
        connections[1] =
            connect(window, &ProgressBar::paused, this, [control] { control->pause(); });
        connections[2] =
            connect(window, &ProgressBar::resumed, this, [control] { control->resume(); });
    }
    bool succeeded = false;
    try {
        succeeded = m_engineRunner ? m_engineRunner(engine) : engine.run();
    } catch (...) {
        // The handlers are bound to the page, not to this call, so left connected they would pile
        // up with further runs. Without a window the connections are empty and disconnecting them
        // does nothing.
        for (auto& c : connections) disconnect(c);
        throw;
    }
    for (auto& c : connections) disconnect(c);
    // Copied while the engine still exists; after a failure result is left as it was. The address
    // test avoids copying a list onto itself.
    if (succeeded && &result != &engine.merges) result = engine.merges;
    return succeeded;
}
