/*
 * Gathers a crash dump, the log and the user's remarks into one form post, or copies the dump to a
 * place the user picks. The constructor builds the widgets and reads the endpoint from the
 * settings; the two path setters then choose the files and refresh the summary. Sending has two
 * halves: accept() reads the files into a Report, encodes it with formBody() and posts it, and
 * onReplyFinished() closes the dialog once the server has confirmed. A failed post or copy leaves
 * the dialog open for another try, while a dump or log that cannot be opened for sending closes it
 * as rejected.
 */
#include "app/crashreport/crashreportdialog.h"

#include "app/application/application.h"
#include "app/dialogs/dialogservice.h"
#include "app/settings/settings.h"
#include "tolvcore/utils/log.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPushButton>
#include <QRegExp>
#include <QRegExpValidator>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTextEdit>
#include <QVBoxLayout>

namespace {

const char* const kSupportAddress = "support@tvk-lumarin.invalid";

// The parent owns the line. The Line control type in the size policy lets the style choose spacing
// suited to a separator.
QFrame* separatorLine(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    line->setSizePolicy(QSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed, QSizePolicy::Line));
    return line;
}

// Rounds up to whole KiB, so a small file does not show as 0: 1 byte gives (1 + 1023) / 1024 = 1,
// 1025 bytes give 2, and only an empty file gives 0. The size is read from disk at the time of the
// call.
QString sizeText(const QString& path) {
    const QFileInfo info(path);
    if (!info.exists()) return QObject::tr("missing");
    return QObject::tr("%1 KiB").arg((info.size() + 1023) / 1024);
}

}  // namespace

CrashReportDialog::CrashReportDialog(QWidget* parent, Qt::WindowFlags flags)
    : QDialog(parent, flags), logPath(QString::fromStdString(TolvCore::theLog().logFilePath())) {
    emailField = new QLineEdit(this);
    notesField = new QTextEdit(this);
    // Pasted formatting is dropped, which matches accept(), where the notes are sent as plain
    // text.
    notesField->setAcceptRichText(false);
    includeLog = new QCheckBox(tr("Include the log file"), this);
    // Ticked before the toggled signal is connected below, so updateSummary() does not run while
    // summaryLabel is still null.
    includeLog->setChecked(true);
    buttonBox = new QDialogButtonBox(
        QDialogButtonBox::Ok | QDialogButtonBox::Save | QDialogButtonBox::Discard, this);
    auto* message = new QLabel(this);
    summaryLabel = new QLabel(this);
    summaryLabel->setWordWrap(true);
    summaryLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    unavailableLabel = new QLabel(this);
    unavailableLabel->setWordWrap(true);

    // Each button is connected by itself because the box's accepted() signal cannot tell Ok from
    // Save (both have the accept role), and Discard, with its destructive role, triggers neither
    // accepted() nor rejected().
    connect(buttonBox->button(QDialogButtonBox::Ok), &QAbstractButton::clicked, this,
            &CrashReportDialog::accept);
    connect(buttonBox->button(QDialogButtonBox::Save), &QAbstractButton::clicked, this,
            &CrashReportDialog::saveCopy);
    connect(buttonBox->button(QDialogButtonBox::Discard), &QAbstractButton::clicked, this,
            &CrashReportDialog::reject);
    connect(includeLog, &QCheckBox::toggled, this, &CrashReportDialog::updateSummary);

    message->setText(
        tr("%1 crashed, we are deeply sorry.\nHowever, you can help us improve the software by "
           "clicking the Send button below to send us information about the crash. If you "
           "want, you can input your email to be contacted for further investigation of the "
           "problem.\nThe email will not be used for business or advertising purposes.\nNo "
           "personal information will be sent.\nAlternatively, you can save the dump file and "
           "send it later to ")
            .arg(QCoreApplication::applicationName()) +
        QLatin1String(kSupportAddress) + QLatin1Char('.'));
    message->setWordWrap(true);
    QFont f = font();
    f.setPointSizeF(9.0);
    setFont(f);

    // The pattern names capitals only; the case-insensitive flag is what admits lower-case
    // addresses.
    QRegExp email(QStringLiteral("\\b[A-Z0-9._%+-]+@[A-Z0-9.-]+\\.[A-Z]{2,4}\\b"),
                  Qt::CaseInsensitive, QRegExp::RegExp);
    emailField->setValidator(new QRegExpValidator(email, emailField));
    emailField->setPlaceholderText(QStringLiteral("name@example.com"));
    notesField->setPlaceholderText(tr("The software crashed while..."));
    buttonBox->button(QDialogButtonBox::Ok)->setText(tr("Send"));

    // The endpoint is configured per deployment; without it nothing can be sent.
    QString url, markerText;
    // Without an application object, a settings object or the keys, both strings stay empty, and
    // sendingUnavailableReason() turns that into the message for the user.
    if (Application* app = Application::instance())
        if (Settings* settings = app->settings()) {
            if (settings->exists("Application", "CrashReportUrl"))
                url = settings->value("Application", "CrashReportUrl");
            if (settings->exists("Application", "CrashReportMarker"))
                markerText = settings->value("Application", "CrashReportMarker");
        }
    const QString reason = sendingUnavailableReason(url, markerText);
    // The endpoint is stored only when both settings pass the check; accept() relies on this and
    // takes an empty endpoint to mean that nothing can be sent.
    if (reason.isEmpty()) {
        endpoint = QUrl(url);
        marker = markerText.toLatin1();
    } else {
        unavailableLabel->setText(reason);
        buttonBox->button(QDialogButtonBox::Ok)->setEnabled(false);
        buttonBox->button(QDialogButtonBox::Ok)->setToolTip(reason);
    }
    unavailableLabel->setVisible(!reason.isEmpty());

    auto* frame = new QFrame(this);
    auto* grid = new QGridLayout(frame);
    // The counter advances after each complete row. The e-mail label leaves it alone so that its
    // field lands in column 1 of the same row; the other entries span both columns.
    int row = 0;
    grid->addWidget(message, row++, 0, 1, 2);
    grid->addWidget(separatorLine(frame), row++, 0, 1, 2);
    grid->addWidget(new QLabel(tr("What will be sent:"), frame), row++, 0, 1, 2);
    grid->addWidget(summaryLabel, row++, 0, 1, 2);
    grid->addWidget(includeLog, row++, 0, 1, 2);
    grid->addWidget(unavailableLabel, row++, 0, 1, 2);
    grid->addWidget(separatorLine(frame), row++, 0, 1, 2);
    grid->addWidget(new QLabel(tr("Your email:"), frame), row, 0);
    grid->addWidget(emailField, row++, 1);
    grid->addWidget(separatorLine(frame), row++, 0, 1, 2);
    grid->addWidget(new QLabel(tr("Additional notes:"), frame), row++, 0, 1, 2);
    grid->addWidget(notesField, row++, 0, 1, 2);
    grid->addWidget(separatorLine(frame), row++, 0, 1, 2);
    grid->addWidget(buttonBox, row++, 0, 1, 2);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(frame);

    setObjectName(QStringLiteral("CrashReportDialog"));
    setWindowTitle(tr("Crash Report"));
    setWindowIcon(QIcon(QStringLiteral(":/Icons/828282/Bug.png")));
    // Fills the summary for the initial state; the dump path is still empty here, so its size
    // reads as missing until setDumpFilePath() is called.
    updateSummary();
}

void CrashReportDialog::setDumpFilePath(const QString& path) {
    dumpPath = path;
    updateSummary();
}

void CrashReportDialog::setLogFilePath(const QString& path) {
    logPath = path;
    // Unticking emits toggled only if the box was ticked, so the call to updateSummary() below is
    // still needed for a plain change of path. A later non-empty path enables the box again but
    // does not tick it.
    if (path.isEmpty()) includeLog->setChecked(false);
    includeLog->setEnabled(!path.isEmpty());
    updateSummary();
}

bool CrashReportDialog::logIncluded() const {
    return includeLog->isChecked();
}

// Rebuilds the whole text from the current paths and the check box. It has to run after a change
// to any of them, which the setters and the toggled connection see to.
void CrashReportDialog::updateSummary() {
    QStringList lines;
    lines
        << tr("the crash dump %1 (%2)").arg(QDir::toNativeSeparators(dumpPath), sizeText(dumpPath));
    if (includeLog->isChecked())
        lines
            << tr("the log file %1 (%2)").arg(QDir::toNativeSeparators(logPath), sizeText(logPath));
    lines << tr("the e-mail address and the notes below, when given");
    lines << tr("the program's name and version");
    // The join puts a bullet before every line but the first, which gets its own in front.
    summaryLabel->setText(QStringLiteral("• ") + lines.join(QStringLiteral("\n• ")));
}

// Checks the address before the marker and reports the first problem found. An empty result is the
// signal for "available", so each failure must return some text.
QString CrashReportDialog::sendingUnavailableReason(const QString& url, const QString& markerText) {
    if (url.trimmed().isEmpty())
        return tr(
            "Sending is not available: no crash-report address is configured. You can "
            "save the dump and send it by e-mail.");
    const QUrl parsed(url, QUrl::StrictMode);
    const QString scheme = parsed.scheme().toLower();
    if (!parsed.isValid() || parsed.host().isEmpty() ||
        (scheme != QLatin1String("https") && scheme != QLatin1String("http")))
        return tr("Sending is not available: the crash-report address '%1' is not a web "
                  "address.")
            .arg(url);
    // Exactly 8 characters from 0x21 to 0x7e pass, so spaces and control characters are refused:
    // "ABCD1234" is accepted, "ABC 1234" is not. This also guarantees that toLatin1() in the
    // constructor yields one byte per character.
    bool ascii = markerText.size() == 8;
    for (QChar c : markerText) ascii = ascii && c.unicode() > 0x20 && c.unicode() < 0x7f;
    if (!ascii)
        return tr(
            "Sending is not available: the crash-report marker must be 8 ASCII "
            "characters.");
    return QString();
}

QByteArray CrashReportDialog::formBody(const Report& report) {
    // For example, the single byte 0xFB becomes "+w==" in Base64 and "%2Bw%3D%3D" after
    // percent-encoding; a bare "+" would be decoded as a space in a form body.
    const auto field = [](const QByteArray& value) { return value.toBase64().toPercentEncoding(); };
    QByteArray body;
    // The keys are part of the agreement with the server, so renaming one here needs the same
    // change there. An empty value still sends its key, as in "&log=" when the log is left out.
    body += "potato=" + field(report.dump);
    body += "&email=" + field(report.email);
    body += "&notes=" + field(report.notes);
    body += "&log=" + field(report.log);
    body += "&version=" + field(report.version);
    body += "&doge=" + field(report.marker);
    return body;
}

// Overrides QDialog::accept() so that confirming the dialog starts a transfer instead of closing
// it; the base version is called only after the server's confirmation or a finished copy.
void CrashReportDialog::accept() {
    if (endpoint.isEmpty()) return;
    QPushButton* send = buttonBox->button(QDialogButtonBox::Ok);
    setEnabled(false);
    send->setText(tr("Sending..."));
    // Undoes the disabling above. Both early returns must call it themselves; the call at the end
    // serves the normal path and the caught exception.
    const auto restore = [this, send] {
        send->setText(tr("Send"));
        setEnabled(true);
    };
    try {
        Report report;
        QFile dump(dumpPath);
        if (!dump.open(QIODevice::ReadOnly)) {
            restore();
            Dialogs::warning(this, QString(), tr("Unable to open '%1'.").arg(dumpPath));
            QDialog::reject();
            return;  // nothing is posted
        }
        // The whole dump is held in memory, and Base64 adds a third: 3 MiB of dump become 4 MiB
        // before percent-encoding.
        report.dump = dump.readAll();
        if (includeLog->isChecked()) {
            QFile log(logPath);
            // A log the user asked for but that cannot be opened stops the whole report; it is not
            // sent without it.
            if (!log.open(QIODevice::ReadOnly)) {
                restore();
                Dialogs::warning(this, QString(), tr("Unable to open '%1'.").arg(logPath));
                QDialog::reject();
                return;
            }
            report.log = log.readAll();
        }
        report.email = emailField->text().toUtf8();
        report.notes = notesField->toPlainText().toUtf8();
        report.version = (QCoreApplication::applicationName() + QLatin1Char(' ') +
                          QCoreApplication::applicationVersion())
                             .toUtf8();
        report.marker = marker;

        // The post finishes long after this method returns, so the manager belongs to the dialog;
        // a local one would be destroyed here and take the request with it.
        auto* manager = new QNetworkAccessManager(this);
        connect(manager, &QNetworkAccessManager::finished, this,
                &CrashReportDialog::onReplyFinished);
        QNetworkRequest request(endpoint);
        request.setHeader(QNetworkRequest::ContentTypeHeader,
                          QStringLiteral("application/x-www-form-urlencoded"));
        request.setRawHeader("User-Agent", QCoreApplication::applicationName().toUtf8());
        QNetworkReply* reply = manager->post(request, formBody(report));
        reply->waitForBytesWritten(3000);
    } catch (const std::exception& e) {
        TOLV_LOG(1, "Unable to send '" << dumpPath.toStdString() << "': " << e.what());
    }
    restore();
}

void CrashReportDialog::onReplyFinished(QNetworkReply* reply) {
    // The receiver has to release the reply, and deleting it directly inside a slot of the
    // finished signal is not allowed.
    reply->deleteLater();
    const QByteArray body = reply->readAll();
    // The body must be exactly "OK". A page returned by something else with a successful status
    // therefore does not count as delivery.
    if (reply->error() == QNetworkReply::NoError && body == "OK") {
        QDialog::accept();
        return;
    }
    // The precise cause goes to the log only; the user gets a general message and can try again.
    const QString error = reply->error() == QNetworkReply::NoError
                              ? tr("the server did not confirm the report")
                              : reply->errorString();
    TOLV_LOG(1, "Unable to send '" << dumpPath.toStdString() << "'.");
    TOLV_LOG(1, "Error: " << error.toStdString() << ".");
    Dialogs::warning(this, QString(),
                     tr("Unable to send the Crash report to the server, please retry in a "
                        "moment."));
}

void CrashReportDialog::saveCopy() {
    const QString proposed =
        QDir(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation))
            .filePath(QStringLiteral("Memory.dmp"));
    const QString target = Dialogs::getSaveFileName(this, tr("Save Crash Report"), proposed,
                                                    tr("Memory Dump (*.dmp)"));
    // An empty name means the user cancelled; the dialog stays as it was.
    if (target.isEmpty()) return;

    // A failure keeps the dialog open, so the user can pick another place or send instead.
    QFile dump(dumpPath);
    if (!dump.open(QIODevice::ReadOnly)) {
        Dialogs::warning(this, QString(), tr("Unable to open '%1'.").arg(dumpPath));
        return;
    }
    // The file dialog has already asked before replacing a file: the copy goes to a
    // temporary name beside the target and replaces it only when complete.
    QSaveFile copy(target);
    bool ok = copy.open(QIODevice::WriteOnly);
    // Copies in blocks of 1 MiB, so a dump of 2.5 MiB takes three rounds and is never wholly in
    // memory.
    while (ok && !dump.atEnd()) {
        const QByteArray block = dump.read(1 << 20);
        // An empty block before the end of the file means a read error; without this test the loop
        // would not end. A short write counts as a failure too.
        ok = !block.isEmpty() && copy.write(block) == block.size();
    }
    // The commit comes last and is skipped after any earlier failure, so an incomplete copy does
    // not replace an existing target.
    ok = ok && dump.error() == QFileDevice::NoError && copy.commit();
    if (!ok) {
        copy.cancelWriting();
        TOLV_LOG(1, "Unable to save '" << target.toStdString()
                                       << "': " << copy.errorString().toStdString());
        Dialogs::warning(this, QString(), tr("Unable to save '%1'.").arg(target));
        return;
    }
    // The base version is named explicitly, since plain accept() would send the report.
    QDialog::accept();
}
