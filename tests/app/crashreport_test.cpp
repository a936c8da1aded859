/*
 * Checks the crash report dialog from the encoding of its form body to what a server receives and
 * what the user is told. The form tests call the static functions directly; the fixture tests
 * write a dump and a log to a scratch folder, put the server's address into fresh settings, build
 * the dialog and click its buttons. Server and dialog share the test's thread, so a post makes
 * progress only while the test runs the event loop. Message and file dialogs are replaced by a
 * recorder, which has to exist before the click that would open one.
 */
#include "app/crashreport/crashreportdialog.h"
#include "app/settings/settings.h"
#include "tests/app/testapplication.h"
#include "tests/support/logcapture.h"
#include "tests/support/recordingdialogs.h"
#include "tests/support/scratchfiles.h"

#include <QDialogButtonBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QLabel>
#include <QCheckBox>
#include <QtTest>
#include <QTextEdit>
#include <QUrl>

#include <gtest/gtest.h>

namespace {

// Splits a form body into its fields, each percent-decoded and Base64-decoded, in order.
QList<QPair<QByteArray, QByteArray>> decodeForm(const QByteArray& body) {
    // A blank inside a value is an invalid Base64 character, so decoding aborts and yields an
    // empty array, which then differs from the bytes expected.
    QList<QPair<QByteArray, QByteArray>> fields;
    for (const QByteArray& part : body.split('&')) {
        // The first "=" ends the name; later ones would be Base64 padding and belong to the value.
        const int eq = part.indexOf('=');
        const QByteArray value = QByteArray::fromPercentEncoding(part.mid(eq + 1));
        fields.append({part.left(eq),
                       QByteArray::fromBase64(value, QByteArray::AbortOnBase64DecodingErrors)});
    }
    return fields;
}

// A one-request HTTP server on the loopback interface that answers with a fixed body.
class LoopbackServer : public QObject {
public:
    explicit LoopbackServer(QByteArray answer) : reply(std::move(answer)) {
        // No port is given, so the system picks a free one and url() asks for it; parallel runs do
        // not collide.
        server.listen(QHostAddress::LocalHost);
        connect(&server, &QTcpServer::newConnection, this, [this] {
            QTcpSocket* socket = server.nextPendingConnection();
            ++connections;
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
                // A request may arrive in several pieces, so the bytes are gathered and parsed
                // again at each readyRead until the blank line and the full body are there.
                request += socket->readAll();
                const int end = request.indexOf("\r\n\r\n");
                if (end < 0) return;
                const QByteArray head = request.left(end);
                int length = 0;
                // The 15 skipped characters are the "content-length:" prefix, and trimmed() drops
                // the "\r" left by splitting at "\n". Without such a line the length stays 0 and
                // the request ends with its head.
                for (const QByteArray& line : head.split('\n'))
                    if (line.toLower().startsWith("content-length:"))
                        length = line.mid(15).trimmed().toInt();
                if (request.size() < end + 4 + length) return;
                // The fields the tests read are filled in only here, from a complete request.
                headers = head;
                body = request.mid(end + 4, length);
                socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
                              QByteArray::number(reply.size()) + "\r\nConnection: close\r\n\r\n" +
                              reply);
                // The socket closes after the pending answer has been written, as "Connection:
                // close" announces.
                socket->disconnectFromHost();
            });
        });
    }
    QString url() const {
        return QStringLiteral("http://127.0.0.1:%1/saveDump.php").arg(server.serverPort());
    }

    QTcpServer server;
    QByteArray reply;
    QByteArray request, headers, body;
    int connections = 0;
};

// Gives each test its own settings and newly written dump and log files. A test that posts calls
// configure() before makeDialog(); one that skips configure() sees the dialog without an endpoint.
class CrashReportTest : public ::testing::Test {
protected:
    void SetUp() override {
        Application& app = testApplication();
        app.setApplicationName(QStringLiteral("TVK Lumarin"));
        app.setApplicationVersion(QStringLiteral("5.003"));
        app.setSettings(new Settings(false, true));
        folder = QString::fromStdString(TolvTest::scratchFolder("crashreport").string());
        dumpPath = folder + QStringLiteral("/TVKLumarinCrashDump_1.dmp");
        logPath = folder + QStringLiteral("/Log_1.txt");
        // Bytes whose Base64 holds "+", "/" and "=".
        dumpBytes = QByteArray("\xfb\xff\xbf\x00\x01", 5);
        logBytes = QByteArray("[10:00:00] line one\n\xfa\xfb\xfc");
        write(dumpPath, dumpBytes);
        write(logPath, logBytes);
    }
    void TearDown() override { testApplication().setSettings(static_cast<Settings*>(nullptr)); }

    // Replaces the content of an existing file. A failed assertion leaves this helper only, so the
    // test itself goes on.
    static void write(const QString& path, const QByteArray& bytes) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    // Registers both settings with empty defaults before it sets their values. The default marker
    // has the eight characters that sending needs.
    void configure(const QString& url, const char* marker = "Mk8chars") {
        Settings* s = testApplication().settings();
        s->setDefault("Application", "CrashReportUrl", "", true, 0, 0);
        s->setDefault("Application", "CrashReportMarker", "", true, 0, 0);
        s->set("Application", "CrashReportUrl", url.toStdString());
        s->set("Application", "CrashReportMarker", marker);
    }
    // findChild without a name returns the first child of the type. The address holds a "+" and
    // the notes a non-ASCII letter, so both test the encoding on the way to the server.
    std::unique_ptr<CrashReportDialog> makeDialog() {
        auto dialog = std::make_unique<CrashReportDialog>();
        dialog->setDumpFilePath(dumpPath);
        dialog->setLogFilePath(logPath);
        dialog->findChild<QLineEdit*>()->setText(QStringLiteral("a+b@example.com"));
        dialog->findChild<QTextEdit*>()->setPlainText(QStringLiteral("Crashed while saving ü"));
        return dialog;
    }
    // The send button is the box's standard Ok button, relabelled "Send".
    static QPushButton* sendButton(CrashReportDialog& d) {
        return d.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
    }

    QString folder, dumpPath, logPath;
    QByteArray dumpBytes, logBytes;
};

TEST(CrashReportForm, ValuesReachTheServerAsTheBytesSent) {
    CrashReportDialog::Report report;
    report.dump = QByteArray("\xfb\xff\xbf\x3e\x3f", 5);  // Base64 "+/+/Pj8=": all three hazards
    report.email = "x+y@example.com";
    report.notes = "a & b = c";
    // 1000 bytes of 0xff become 1336 Base64 characters, nearly all of them "/".
    report.log = QByteArray(1000, '\xff');
    report.version = "TVK Lumarin 5.003";
    report.marker = "Mk8chars";
    const QByteArray body = CrashReportDialog::formBody(report);
    // decodeForm leaves a raw "+" as it is and would still decode it, so this needs a check of its
    // own.
    EXPECT_FALSE(body.contains('+'));  // a raw "+" would arrive as a blank
    const auto fields = decodeForm(body);
    ASSERT_EQ(fields.size(), 6);
    const QByteArray names[] = {"potato", "email", "notes", "log", "version", "doge"};
    const QByteArray values[] = {report.dump, report.email,   report.notes,
                                 report.log,  report.version, report.marker};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(fields[i].first, names[i]);
        EXPECT_EQ(fields[i].second, values[i]) << names[i].constData();
    }
    // The marker is the last value: 8 bytes give 12 Base64 characters including one "=" of
    // padding. Searching back from size - 4 skips that padding, written as "%3D", and finds the
    // "=" after the field's name.
    EXPECT_EQ(QByteArray::fromPercentEncoding(body.mid(body.lastIndexOf('=', body.size() - 4) + 1))
                  .size(),
              12);
}

TEST(CrashReportForm, SendingNeedsAnAddressAndAMarker) {
    // Sending needs an http or https address together with a marker of eight characters; each
    // refused row breaks one of these conditions.
    const struct {
        const char* url;
        const char* marker;
        bool available;
    } cases[] = {
        {"", "Mk8chars", false},
        {"https://reports.example.com/saveDump.php", "Mk8chars", true},
        {"http://127.0.0.1:8080/saveDump.php", "Mk8chars", true},
        {"ftp://reports.example.com/saveDump.php", "Mk8chars", false},
        {"not an address", "Mk8chars", false},
        {"https://reports.example.com/saveDump.php", "short", false},
        {"https://reports.example.com/saveDump.php", "nine char", false},
        {"https://reports.example.com/saveDump.php", "", false},
    };
    // An empty reason means that sending is possible. The wording is not compared here.
    for (const auto& c : cases)
        EXPECT_EQ(CrashReportDialog::sendingUnavailableReason(QLatin1String(c.url),
                                                              QLatin1String(c.marker))
                      .isEmpty(),
                  c.available)
            << c.url << " " << c.marker;
}

TEST_F(CrashReportTest, WithoutAnEndpointSendIsUnavailableAndSaysWhy) {
    auto dialog = makeDialog();
    EXPECT_FALSE(sendButton(*dialog)->isEnabled());
    EXPECT_TRUE(sendButton(*dialog)->toolTip().contains(QStringLiteral("no crash-report address")));
    // What will be sent is listed.
    bool listed = false;
    // Both paths have to stand in the same label.
    for (QLabel* label : dialog->findChildren<QLabel*>())
        listed = listed || (label->text().contains(dumpPath) && label->text().contains(logPath));
    EXPECT_TRUE(listed);
}

TEST_F(CrashReportTest, PostCarriesSixFieldsAndOkClosesTheDialog) {
    LoopbackServer server("OK");
    configure(server.url());
    auto dialog = makeDialog();
    ASSERT_TRUE(sendButton(*dialog)->isEnabled());
    // The spy is connected before the click so that it cannot miss the signal.
    QSignalSpy finished(dialog.get(), &QDialog::finished);
    // open() returns at once, where exec() would block before the click below.
    dialog->open();
    sendButton(*dialog)->click();
    // Waiting runs the event loop, in which the loopback server reads the post and answers it. Ten
    // seconds is the limit, not the usual duration.
    ASSERT_TRUE(finished.wait(10000));
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_EQ(sendButton(*dialog)->text(), QStringLiteral("Send"));

    EXPECT_TRUE(server.headers.startsWith("POST /saveDump.php HTTP/1.1"));
    EXPECT_TRUE(server.headers.contains("Content-Type: application/x-www-form-urlencoded"));
    EXPECT_TRUE(server.headers.contains("User-Agent: TVK Lumarin"));
    const auto fields = decodeForm(server.body);
    // The count is asserted first because the lines below index the list.
    ASSERT_EQ(fields.size(), 6);
    EXPECT_EQ(fields[0], qMakePair(QByteArray("potato"), dumpBytes));
    EXPECT_EQ(fields[1], qMakePair(QByteArray("email"), QByteArray("a+b@example.com")));
    EXPECT_EQ(fields[2],
              qMakePair(QByteArray("notes"), QStringLiteral("Crashed while saving ü").toUtf8()));
    EXPECT_EQ(fields[3], qMakePair(QByteArray("log"), logBytes));
    EXPECT_EQ(fields[4], qMakePair(QByteArray("version"), QByteArray("TVK Lumarin 5.003")));
    EXPECT_EQ(fields[5], qMakePair(QByteArray("doge"), QByteArray("Mk8chars")));
}

TEST_F(CrashReportTest, AnswerOtherThanOkKeepsTheDialogOpen) {
    // The answer is compared exactly: other case or surrounding white space does not count as
    // "OK".
    for (const QByteArray& answer : {QByteArray("ok"), QByteArray(" OK\n")}) {
        LoopbackServer server(answer);
        configure(server.url());
        TolvTest::RecordingDialogs dialogs;
        TolvTest::LogCapture log;
        auto dialog = makeDialog();
        dialog->open();
        sendButton(*dialog)->click();
        // Runs the event loop until the answer has arrived and the failure message was recorded.
        QTRY_COMPARE_WITH_TIMEOUT(int(dialogs.shown.size()), 1, 10000);
        EXPECT_EQ(dialogs.shown[0].text, QStringLiteral("Unable to send the Crash report to the "
                                                        "server, please retry in a moment."));
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_EQ(log.count(1, "Unable to send '" + dumpPath.toStdString() + "'."), 1);
        // The button is enabled again so that the user can retry.
        EXPECT_TRUE(sendButton(*dialog)->isEnabled());
    }
}

TEST_F(CrashReportTest, LogCanBeLeftOut) {
    LoopbackServer server("OK");
    configure(server.url());
    auto dialog = makeDialog();
    dialog->findChild<QCheckBox*>()->setChecked(false);
    QSignalSpy finished(dialog.get(), &QDialog::finished);
    dialog->open();
    sendButton(*dialog)->click();
    ASSERT_TRUE(finished.wait(10000));
    const auto fields = decodeForm(server.body);
    // The log field is still sent, with an empty value, so the form keeps its six fields and their
    // order.
    ASSERT_EQ(fields.size(), 6);
    EXPECT_EQ(fields[3].first, QByteArray("log"));
    EXPECT_TRUE(fields[3].second.isEmpty());
}

TEST_F(CrashReportTest, MissingDumpRejectsWithoutPosting) {
    LoopbackServer server("OK");
    configure(server.url());
    TolvTest::RecordingDialogs dialogs;
    auto dialog = makeDialog();
    // The dump goes after the dialog was given its path, so the click is what finds it missing.
    // The dialog is rejected within the click, without a wait.
    QFile::remove(dumpPath);
    dialog->open();
    sendButton(*dialog)->click();
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].text, QStringLiteral("Unable to open '%1'.").arg(dumpPath));
    // Gives a connection time to arrive; without running the loop the count would be 0 even if a
    // post had begun.
    QTest::qWait(300);
    EXPECT_EQ(server.connections, 0);
}

TEST_F(CrashReportTest, SaveCopyReplacesAConfirmedFileAndFailureKeepsTheDialog) {
    TolvTest::RecordingDialogs dialogs;
    const QString target = folder + QStringLiteral("/Memory.dmp");
    // The old content is longer than the five dump bytes, so a copy that did not truncate the file
    // would leave a tail and fail the comparison.
    write(target, "older and longer content");
    {
        auto dialog = makeDialog();
        dialog->open();
        // The answer is queued before the click because the file dialog is asked for inside it.
        dialogs.answerFile(target);
        dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Save)->click();
        EXPECT_EQ(dialog->result(), QDialog::Accepted);
        QFile copy(target);
        ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
        EXPECT_EQ(copy.readAll(), dumpBytes);
    }
    {
        auto dialog = makeDialog();
        dialog->open();
        // The parent folders do not exist, so the file cannot be created.
        const QString unwritable = folder + QStringLiteral("/no/such/folder/Memory.dmp");
        dialogs.answerFile(unwritable);
        dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Save)->click();
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_EQ(dialogs.texts().last(), QStringLiteral("Unable to save '%1'.").arg(unwritable));
        // A failed save leaves the original dump in place for another try.
        EXPECT_TRUE(QFile::exists(dumpPath));
        // Cancelling the file dialog does nothing.
        const size_t shown = dialogs.shown.size();
        // No answer is queued any more, so the recorder returns an empty name, as a cancelled
        // dialog does.
        dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Save)->click();
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_EQ(dialogs.shown.size(), shown + 1);  // only the file dialog
    }
}

}  // namespace
