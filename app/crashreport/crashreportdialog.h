#pragma once

#include <QByteArray>
#include <QDialog>
#include <QString>
#include <QUrl>

class QCheckBox;
class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QNetworkReply;
class QTextEdit;

// Offers the user a crash dump: send it with the log and optional contact details to the
// crash-report endpoint, save a copy, or discard it. What becomes of the dump afterwards is
// the caller's.
//
// The endpoint address and its 8-character marker are settings ("Application" /
// "CrashReportUrl" and "CrashReportMarker"); without them "Send" is unavailable and the
// dialog says why.
class CrashReportDialog : public QDialog {
    Q_OBJECT

public:
    explicit CrashReportDialog(QWidget* parent = nullptr, Qt::WindowFlags flags = {});

    void setDumpFilePath(const QString& path);
    const QString& dumpFilePath() const { return dumpPath; }
    // The log file sent with the report (by default the process log's current file); an
    // empty path sends no log.
    void setLogFilePath(const QString& path);
    const QString& logFilePath() const { return logPath; }

    // The six fields of a report, in the order the endpoint reads them.
    struct Report {
        QByteArray dump;
        QByteArray email;
        QByteArray notes;
        QByteArray log;
        QByteArray version;
        QByteArray marker;
    };
    // The form body: each value is Base64 and then percent-encoded, so that "+", "/" and
    // "=" reach the server as sent.
    static QByteArray formBody(const Report& report);
    // Why sending is unavailable with these settings; empty when it is available.
    static QString sendingUnavailableReason(const QString& url, const QString& marker);

    bool logIncluded() const;

public slots:
    void accept() override;  // sends

private:
    void saveCopy();
    void onReplyFinished(QNetworkReply* reply);
    void updateSummary();

    QString dumpPath;
    QString logPath;
    QUrl endpoint;      // empty when sending is unavailable
    QByteArray marker;  // 8 ASCII characters
    QLineEdit* emailField = nullptr;
    QTextEdit* notesField = nullptr;
    QCheckBox* includeLog = nullptr;
    QLabel* summaryLabel = nullptr;
    QLabel* unavailableLabel = nullptr;
    QDialogButtonBox* buttonBox = nullptr;
};
