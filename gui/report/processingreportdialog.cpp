/*
 * Collects the export path and the report options and, on OK, writes the PDF. accept() blocks a
 * second run and turns exceptions into a logged warning; writeReport() does the work in a fixed
 * order: folder, replace question, opening the output, conversion of scans, printing on a worker
 * thread, commit. The waits in between can deliver events that destroy the dialog, so a QPointer
 * is tested after them before a member is touched. Project and settings are fetched from the
 * Application when needed and may be null.
 */
#include "gui/report/processingreportdialog.h"

#include "app/application/application.h"
#include "app/conversion/conversiondriver.h"
#include "app/dialogs/dialogservice.h"
#include "app/jobs/runinworkerthread.h"
#include "app/settings/settings.h"
#include "app/workspace/workspacedocument.h"
#include "app/workspace/workspaceutils.h"
#include "gui/dialogs/iconbutton.h"
#include "gui/report/processingreport.h"
#include "gui/report/safefiledevice.h"
#include "gui/residuals/groupresidualsdialog.h"
#include "gui/residuals/residualstatistics.h"
#include "gui/widgets/sharedwidgets.h"
#include "tolvcore/utils/log.h"
#include "tolvmvs/src/tolvombrin/scan/scansgroup.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCompleter>
#include <QDialogButtonBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPdfWriter>
#include <QPointer>
#include <QPrinter>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Gives null where the report job's own document() throws, so the dialog can also be built without
// a project.
WorkspaceDocument* document() {
    Application* app = Application::instance();
    return app ? app->workspaceDocument() : nullptr;
}

Settings* settings() {
    Application* app = Application::instance();
    return app ? app->settings() : nullptr;
}

// The scans of every group's aligned pairs that are not native yet, each once, in order of
// first appearance.
std::vector<TolvOmbrin::Scan*> scansToConvert(const WorkspaceDocument& doc) {
    // Uses the same operation filter and pair collection as ProcessingReport::build, so the scans
    // found are those that its residual and overlap parts will pair up.
    std::vector<TolvOmbrin::Scan*> scans;
    for (const auto& group : doc.groups()) {
        PairingVector pairs;
        for (const auto& operation : doc.operations())
            if (WorkspaceUtils::operationConcernsGroup(group, operation.get()))
                WorkspaceUtils::collectAlignedScanPairs(group.get(), pairs, operation.get());
        for (const Pairing& pair : pairs)
            for (int index : {pair.fixed, pair.moving}) {
                // Pair indexes are positions in this group's scans; a negative one or one past the
                // end is passed over.
                if (index < 0 || size_t(index) >= group->scans.size()) continue;
                TolvOmbrin::Scan* scan = group->scans[size_t(index)].get();
                // The search of the result keeps a scan shared by several pairs single: the pairs
                // 0-1 and 1-2 give 0, 1, 2. Scans are compared by pointer.
                if (scan && ConversionDriver::needsConversion(*scan) &&
                    std::find(scans.begin(), scans.end(), scan) == scans.end())
                    scans.push_back(scan);
            }
    }
    return scans;
}

}  // namespace

ProcessingReportDialog::ProcessingReportDialog(QWidget* parent, Qt::WindowFlags flags)
    : QDialog(parent, flags) {
    WorkspaceDocument* doc = document();

    m_path = new QLineEdit(this);
    m_completerModel = new QFileSystemModel(this);
    // AllDirs exempts folders from the name filter set next, so the completer can lead through
    // them to the PDF files.
    m_completerModel->setFilter(QDir::AllDirs | QDir::Files | QDir::NoDotAndDotDot);
    m_completerModel->setNameFilters({QStringLiteral("*.pdf")});
    m_path->setCompleter(new QCompleter(m_completerModel, this));
    m_browse = new QPushButton(this);
    setButtonIcon(m_browse, QStringLiteral(":/Icons/828282/Open.png"), QStringLiteral("..."));
    m_browse->setToolTip(tr("Browse..."));
    m_browse->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Minimum);

    auto* settingsBox = new QGroupBox(tr("Settings"), this);
    m_skipUnregistered = new QCheckBox(tr("Skip unregistered Groups"), settingsBox);
    m_skipHistory = new QCheckBox(tr("Skip Operations history"), settingsBox);
    m_distanceType = new QComboBox(settingsBox);
    m_threshold = new QDoubleSpinBox(settingsBox);
    {
        const QSignalBlocker b1(m_skipUnregistered), b2(m_skipHistory), b3(m_distanceType),
            b4(m_threshold);
        m_skipUnregistered->setChecked(true);
        m_skipHistory->setChecked(false);
        // The item data holds the number that ProcessingReport::distanceType expects, and
        // writeReport() reads that data and not the row. Row 1, chosen below, therefore means 4,
        // the same as the struct's default.
        m_distanceType->addItem(tr("Point-Point"), 0);
        m_distanceType->addItem(tr("Plane-Point"), 4);
        m_distanceType->setCurrentIndex(1);
        // Set up before the value is given, because a spin box fits a value to the range and
        // decimals it has at that moment.
        setUpInliersThresholdSpinBox(m_threshold, doc ? doc->unitOfMeasurement() : QString());
        // Five times the project's accuracy: 0.002 gives 0.01. Without a project it starts at 0,
        // which the report takes as automatic.
        m_threshold->setValue(doc ? 5 * doc->accuracy() : 0.0);
    }
    m_buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);

    auto* settingsGrid = new QGridLayout(settingsBox);
    settingsGrid->addWidget(m_skipUnregistered, 0, 0, 1, 2);
    settingsGrid->addWidget(m_skipHistory, 1, 0, 1, 2);
    settingsGrid->addWidget(new QLabel(tr("Residuals distance type:"), settingsBox), 2, 0);
    settingsGrid->addWidget(m_distanceType, 2, 1);
    settingsGrid->addWidget(new QLabel(tr("Residuals inliers threshold:"), settingsBox), 3, 0);
    settingsGrid->addWidget(m_threshold, 3, 1);

    auto* frame = new QFrame(this);
    auto* grid = new QGridLayout(frame);
    grid->addWidget(new QLabel(tr("Export path:"), frame), 0, 0);
    grid->addWidget(m_path, 0, 1);
    grid->addWidget(m_browse, 0, 2);
    grid->addWidget(settingsBox, 1, 0, 1, 3);
    grid->addWidget(createSeparatorLine(frame), 2, 0, 1, 3);
    grid->addWidget(m_buttons, 3, 0, 1, 3);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(frame);

    setObjectName(QStringLiteral("ProcessingReportDialog"));
    setWindowIcon(QIcon(QStringLiteral(":/Icons/828282/Report.png")));
    setWindowTitle(tr("Processing Report"));

    // Connected before the first path is set below, so that text already passes through
    // updateButtonBox.
    connect(m_path, &QLineEdit::textChanged, this, &ProcessingReportDialog::updateButtonBox);
    connect(m_browse, &QPushButton::clicked, this, &ProcessingReportDialog::onBrowseButtonClicked);
    connect(m_buttons, &QDialogButtonBox::accepted, this, &ProcessingReportDialog::accept);
    connect(m_buttons, &QDialogButtonBox::rejected, this, &ProcessingReportDialog::reject);

    // The folder of the last report, stored by writeReport() under the same two keys. If it is
    // empty, QDir stands for the current directory and the proposal becomes report.pdf in there.
    const QString folder =
        settings() ? QString::fromStdString(settings()->getString("Directories", "Export"))
                   : QString();
    setExportPath(QDir(folder).absoluteFilePath(QStringLiteral("report.pdf")));
    updateButtonBox();
}

ProcessingReportDialog::~ProcessingReportDialog() = default;

// cleanPath resolves ".." and doubled separators: "/a/../b//r.pdf" is shown as "/b/r.pdf". Setting
// the text also refreshes the OK button through textChanged.
void ProcessingReportDialog::setExportPath(const QString& path) {
    m_completerModel->setRootPath(QDir::rootPath());
    m_path->setText(QDir::cleanPath(path));
}

void ProcessingReportDialog::updateButtonBox() {
    // Only what follows the last dot counts, in either case: "Report.PDF" enables OK, while
    // "report" and "report.pdf.txt" disable it.
    const QString suffix = QFileInfo(m_path->text()).suffix().toLower();
    m_buttons->button(QDialogButtonBox::Ok)->setEnabled(suffix == QLatin1String("pdf"));
}

void ProcessingReportDialog::onBrowseButtonClicked() {
    // This runs as a slot, and an exception must not travel through Qt's signal delivery; a
    // failure is logged and the path stays as it was.
    try {
        // The file dialog does not ask about overwriting, because writeReport() asks on OK and the
        // user would otherwise answer twice.
        setExportPath(Dialogs::getSaveFileName(this, tr("Export Processing Report"), m_path->text(),
                                               tr("Portable Document Format (*.pdf)"), nullptr,
                                               QFileDialog::DontConfirmOverwrite));
    } catch (const std::exception& e) {
        TOLV_LOG(2, "Processing report: " << e.what());
    } catch (...) {
        TOLV_LOG(2, "Processing report: unknown error");
    }
}

void ProcessingReportDialog::accept() {
    // Nothing may leave this slot: a failure keeps the dialog, its values and the project.
    if (m_writing) return;
    // Becomes null if the dialog is destroyed while writeReport() waits.
    QPointer<ProcessingReportDialog> self(this);
    QString failure;
    bool done = false;
    // Set before the work starts, so an OK delivered during a wait returns at the top. Both catch
    // blocks swallow the exception, so the reset below is reached on each outcome that leaves the
    // dialog alive.
    m_writing = true;
    try {
        done = writeReport();
    } catch (const std::exception& e) {
        failure = QString::fromStdString(e.what());
    } catch (...) {
        failure = tr("Unknown error.");
    }
    // The object is gone here, so not even m_writing may be written.
    if (!self) return;
    m_writing = false;
    // There are three outcomes: a failure text is logged and shown, done closes the dialog, and
    // neither of them leaves it open without a further message, as after a declined replacement.
    if (!failure.isEmpty()) {
        TOLV_LOG(2, "Unable to write the processing report: " << failure.toStdString());
        Dialogs::warning(this, tr("Processing Report"),
                         tr("Unable to write the processing report.\n%1\nCheck the Log for more "
                            "information.")
                             .arg(failure));
        return;
    }
    if (done) QDialog::accept();
}

// Returns false where the user has declined or has already been told, and also when there is no
// project or the dialog has gone. Later failures are thrown, and accept() shows them.
bool ProcessingReportDialog::writeReport() {
    WorkspaceDocument* doc = document();
    if (!doc) return false;
    const QString path = m_path->text();
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir(folder).exists() && !QDir().mkpath(folder)) {
        Dialogs::warning(this, tr("Processing Report"),
                         tr("Unable to create the folder '%1'.").arg(folder));
        return false;
    }
    // Only a file can be replaced; anything else at the path is refused below.
    if (QFileInfo(path).isFile() &&
        Dialogs::question(this, QString(),
                          tr("'%1' already exists.\nDo you want to replace it?").arg(path),
                          QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
        return false;

    // The file is claimed before any long work, so an unwritable place is said at once; the
    // old report stays until the new one is complete.
    SafeFileDevice output;
    if (!output.openTarget(path)) {
        TOLV_LOG(2, "Unable to write '" << path.toStdString()
                                        << "': " << output.errorString().toStdString());
        Dialogs::warning(this, tr("Processing Report"),
                         tr("Unable to write '%1':\n%2").arg(path, output.errorString()));
        return false;
    }

    // Conversion can take long and handle events meanwhile, so the dialog may no longer exist when
    // it returns; self is tested before anything else uses this.
    QPointer<ProcessingReportDialog> self(this);
    // Only scans of aligned pairs are made ready. Others may stay unconverted, and the report
    // marks them so in its scan table.
    const bool ready = ensureScansConverted(this, scansToConvert(*doc));
    if (!self || !ready) return false;

    // Remembered only once the target could be opened and the scans are ready, so a refused folder
    // does not become the next proposal.
    if (Settings* store = settings()) store->set("Directories", "Export", folder.toStdString());

    // The page set-up of a PDF printer at printer resolution on A4, printed through a PDF
    // writer so that the bytes go through the safe file.
    QPrinter printer(QPrinter::PrinterResolution);
    // Nothing is painted on this printer; it only supplies the resolution and the page layout
    // copied to the writer below.
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setPageSize(QPageSize(QPageSize::A4));
    // Declared after the output, so the writer is destroyed before the device it writes to.
    QPdfWriter writer(&output);
    // Must match the printer's, since ProcessingReport::pageRect turns the layout into units with
    // the resolution of the device it is given.
    writer.setResolution(printer.resolution());
    writer.setPageLayout(printer.pageLayout());
    writer.setCreator(QCoreApplication::applicationName());
    writer.setTitle(tr("Processing Report"));

    ProcessingReport report;
    // The report only points to the writer; both are locals of this function and outlive the job.
    report.printer = &writer;
    // The widgets are read here on the GUI thread, so the worker gets plain values and never
    // touches a widget.
    report.skipUnregisteredGroups = m_skipUnregistered->isChecked();
    report.skipOperationsHistory = m_skipHistory->isChecked();
    report.distanceType = m_distanceType->currentData().toInt();
    report.inliersThreshold = m_threshold->value();
    // Called after the fields are filled, so it can override each of them.
    if (m_adjust) m_adjust(report);
    // The lambda refers to a local, which works because this call returns only after the job has
    // ended. An exception of the job skips the commit below and ends in accept().
    runInWorkerThread([&report]() { printProcessingReport(report); });
    // The locals are still intact if the dialog has gone, but the report is then given up without
    // a commit.
    if (!self) return false;

    // A painter that could not start prints nothing and says nothing.
    if (output.bytesWritten() == 0)
        throw std::runtime_error("nothing was printed to '" + path.toStdString() + "'");
    // Reached only after a job without exception that produced bytes, so a half-printed report
    // does not replace the old one.
    if (!output.commit())
        throw std::runtime_error("'" + path.toStdString() +
                                 "' could not be written: " + output.errorString().toStdString());
    TOLV_LOG(0, "Processing report written to '" << path.toStdString() << "'.");
    return true;
}

// exec() runs an event loop of its own and returns when the dialog closes. The report is written
// inside it by accept(), so the result is not needed here.
void openProcessingReportDialog(QWidget* parent) {
    ProcessingReportDialog dialog(parent);
    dialog.exec();
}
