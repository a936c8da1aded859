#pragma once
// Questions the file dialogs ask before scan files are added to a project: which types the
// scan reader reads and whether each chosen file is readable. A refused file is reported in
// the log: a vendor format with the plug-in it needs, any other file as unreadable with the
// reader's reason.

#include <QList>
#include <QString>
#include <QStringList>

// Sum of the reader's canRead answers over the files: the number of scans they hold (files
// of one scan count 1, an E57 or PTX file each of its scans); each refused file logs its line.
int canReadScanFiles(const QStringList& files);
int canReadScanFile(const QString& file);
// As above; when the reader refuses the file, `reason` receives the reader's reason (else
// it is emptied).
int canReadScanFile(const QString& file, QString* reason);
// What the reader finds in one file: how many scans it holds (0 when it is refused, with the
// reader's reason) and which of them hold no points that can be read, each with its reason.
// Those scans are named in the log ("Scan #1 of the file 'site.e57' ..."); the file's other
// scans stay readable.
struct ScanFileScans {
    int count = 0;
    QString reason;
    QList<int> emptyScans;
    QStringList emptyReasons;  // one per empty scan
    // The scans that can become scans of a project: 0 .. count - 1 without the empty ones.
    QList<int> readableScans() const;
};
ScanFileScans checkScanFile(const QString& file);

// True for the scanner formats that need a vendor's plug-in: "fls", "fws", "rdbx" and "zfs",
// in any letter case.
bool checkVendorScanFormat(const QString& file);
// The reader's file-name extensions without the dot, in the reader's order.
QStringList scanFileDialogFilter();
// Image types a bubble view may be imported from: "png", "jpg".
QStringList bubbleViewImageFormats();
