#pragma once
// Questions the file dialogs ask before scan files are added to a project: which types the
// scan reader reads and whether each chosen file is readable. A refused file is reported in
// the log with the vendor plug-in it needs.

#include <QString>
#include <QStringList>

// Sum of the reader's canRead answers over the files (the number of readable files for a
// reader answering 1 or 0); each refused file logs its plug-in line.
int canReadScanFiles(const QStringList& files);
int canReadScanFile(const QString& file);
// True for every file: callers treat every file the reader refuses as a vendor format.
bool checkVendorScanFormat(const QString& file);
// The reader's file-name extensions without the dot, in the reader's order.
QStringList scanFileDialogFilter();
// Image types a bubble view may be imported from: "png", "jpg".
QStringList bubbleViewImageFormats();
