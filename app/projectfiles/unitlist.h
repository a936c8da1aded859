#pragma once

#include <QString>
#include <QStringList>

// The list of units of measurement the unit choosers offer, kept as one setting text with
// the units separated by ";".
namespace UnitList {

// The units of the stored text, empty pieces kept ("m;;in" is three units).
QStringList split(const QString& stored);
QString join(const QStringList& units);

// A typed unit as it is stored: without surrounding blanks.
QString normalized(const QString& typed);
// Empty when the (normalized) unit can be stored; otherwise the reason: an empty unit, or
// one holding the separator ";" that would turn it into several.
QString problem(const QString& unit);

// Index of the first unit equal to the given one without regard to case, or -1.
int indexOf(const QStringList& units, const QString& unit);

}  // namespace UnitList
