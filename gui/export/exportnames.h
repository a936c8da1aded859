#pragma once

#include <QString>
#include <QStringList>

#include <string>

// File and folder names of the group export. Group names come from the project file and
// scan names from file paths, so every name is reduced to one harmless path component
// before it is joined to the export folder.
namespace ExportNames {

// The name as one path component: separators, control and reserved characters become
// "_", surrounding blanks and trailing dots are dropped; an empty result, "." and ".."
// become the fallback.
QString safeComponent(const QString& name, const QString& fallback);

// The names in order, each made unique among the earlier ones (compared without regard to
// case) by a suffix " (2)", " (3)", ...
QStringList makeUnique(const QStringList& names);

// The file name of a scan's file without its last extension ("a.1" for "a.1.kcl"), as a
// safe component.
QString scanBaseName(const std::string& filePath);

// Whether the path, once cleaned, lies inside the folder (not the folder itself).
bool isInside(const QString& folder, const QString& path);

}  // namespace ExportNames
