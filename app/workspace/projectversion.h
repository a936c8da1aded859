#pragma once

#include <QString>

// The format versions of the project file and what opening one takes. Versions are dotted
// numbers compared part by part as numbers ("1.10" is above "1.9"); the current one is
// "1.01". Only "1.00" has an upgrade: a project of any other older or unreadable version
// cannot be opened.
namespace ProjectVersion {

inline const char* current() {
    return "1.01";
}

enum class Support {
    Current,     // "1.01" or above: opened as it is
    Upgradable,  // exactly "1.00": opened after the upgrade
    Unknown,     // anything else: refused
};

// -1, 0 or 1 as a orders before, with or after b; -2 when either is not a dotted number.
int compare(const QString& a, const QString& b);
// Whether the text is a dotted number ("1", "1.01", "2.3.4").
bool isWellFormed(const QString& version);
Support support(const QString& version);

}  // namespace ProjectVersion
