/*
 * Converts the unit list between its stored text and a list, and checks and finds single units;
 * problem does not trim, so a typed unit goes through normalized first.
 */
#include "app/projectfiles/unitlist.h"

#include <QCoreApplication>

namespace UnitList {

// An empty stored text gives one empty unit, not an empty list.
QStringList split(const QString& stored) {
    return stored.split(QLatin1Char(';'), Qt::KeepEmptyParts);
}

QString join(const QStringList& units) {
    return units.join(QLatin1Char(';'));
}

QString normalized(const QString& typed) {
    return typed.trimmed();
}

QString problem(const QString& unit) {
    const auto tr = [](const char* text) {
        return QCoreApplication::translate("EditUnitsOfMeasurementDialog", text);
    };
    if (unit.isEmpty()) return tr("The unit of measurement is empty.");
    // Stored, "m;in" would come back from split as two units.
    if (unit.contains(QLatin1Char(';'))) return tr("A unit of measurement cannot contain ';'.");
    return QString();
}

int indexOf(const QStringList& units, const QString& unit) {
    for (int i = 0; i < units.size(); ++i)
        if (units[i].compare(unit, Qt::CaseInsensitive) == 0) return i;
    return -1;
}

}  // namespace UnitList
