#pragma once
// Questions the file dialogs ask before scan files are added to a project: which types the
// scan reader reads and whether each chosen file is readable. A refused file is reported in
// the log: a vendor format with the plug-in it needs, any other file as unreadable with the
// reader's reason.

#include <QString>
#include <QStringList>

// Sum of the reader's canRead answers over the files (the number of readable files for a
// reader answering 1 or 0); each refused file logs its line.
int canReadScanFiles(const QStringList& files);
int canReadScanFile(const QString& file);
// As above; when the reader refuses the file, `reason` receives the reader's reason (else
// it is emptied).
int canReadScanFile(const QString& file, QString* reason);
// True for the scanner formats that need a vendor's plug-in: "fls", "fws", "rdbx" and "zfs",
// in any letter case.
bool checkVendorScanFormat(const QString& file);
// The reader's file-name extensions without the dot, in the reader's order.
QStringList scanFileDialogFilter();
// Image types a bubble view may be imported from: "png", "jpg".
QStringList bubbleViewImageFormats();
