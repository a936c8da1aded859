#include "app/workspace/projectversion.h"

#include <QStringList>
#include <QVector>

#include <algorithm>

namespace ProjectVersion {

namespace {

// The parts of a dotted number; empty when the text is not one.
QVector<qulonglong> parts(const QString& version) {
    QVector<qulonglong> numbers;
    const QStringList pieces = version.split(QLatin1Char('.'));
    for (const QString& piece : pieces) {
        if (piece.isEmpty() || piece.size() > 9) return {};
        for (const QChar c : piece)
            if (c < QLatin1Char('0') || c > QLatin1Char('9')) return {};
        numbers.push_back(piece.toULongLong());
    }
    return numbers;
}

}  // namespace

bool isWellFormed(const QString& version) {
    return !parts(version).isEmpty();
}

int compare(const QString& a, const QString& b) {
    QVector<qulonglong> x = parts(a);
    QVector<qulonglong> y = parts(b);
    if (x.isEmpty() || y.isEmpty()) return -2;
    const int n = std::max(x.size(), y.size());
    x.resize(n);  // missing parts count as 0: "1" equals "1.00"
    y.resize(n);
    for (int i = 0; i < n; ++i)
        if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
    return 0;
}

Support support(const QString& version) {
    const int c = compare(version, QLatin1String(current()));
    if (c == -2) return Support::Unknown;
    if (c >= 0) return Support::Current;
    // The upgrade knows the "1.00" layout only, spelled as every such file spells it.
    return version == QLatin1String("1.00") ? Support::Upgradable : Support::Unknown;
}

}  // namespace ProjectVersion
