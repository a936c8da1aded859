#pragma once

#include <QString>
#include <QStringList>

// The order in which scan files become groups, and how two spellings of a path are told
// apart.
namespace ScanFileOrder {

// Natural order of file names: runs of digits compare by value ("scan2" before "scan10"),
// other text without regard to case first and then with it, so the order is total and the
// same under every locale, "C" included.
bool naturalLess(const QString& a, const QString& b);

// Sorts the paths by their file names (the folder is not looked at) in natural order; paths
// of equal names keep their order.
void sortByFileName(QStringList& paths);

// The key a file is known by: its canonical path when it exists, else its clean absolute
// path. Two paths name one file exactly when their keys are equal.
QString fileKey(const QString& path);

// Whether two paths name the same file: equal canonical paths when both exist, equal clean
// absolute paths otherwise. Letter case counts, as it does for the file system.
bool sameFile(const QString& a, const QString& b);

}  // namespace ScanFileOrder
