#include "app/workspace/naturalorder.h"

namespace {

bool isDigit(QChar c) {
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

int sign(int v) {
    return (v > 0) - (v < 0);
}

}  // namespace

int naturalCompare(const QString& a, const QString& b) {
    int i = 0;
    int j = 0;
    int zerosTieBreak = 0;  // first difference in leading zeros, used only if all else is equal
    while (i < a.size() && j < b.size()) {
        if (isDigit(a[i]) && isDigit(b[j])) {
            // Skip leading zeros, then the longer run is the larger number; equal lengths
            // compare digit by digit.
            int za = i, zb = j;
            while (za < a.size() && a[za] == QLatin1Char('0')) ++za;
            while (zb < b.size() && b[zb] == QLatin1Char('0')) ++zb;
            int ea = za, eb = zb;
            while (ea < a.size() && isDigit(a[ea])) ++ea;
            while (eb < b.size() && isDigit(b[eb])) ++eb;
            const int lengthA = ea - za, lengthB = eb - zb;
            if (lengthA != lengthB) return lengthA < lengthB ? -1 : 1;
            for (int k = 0; k < lengthA; ++k)
                if (a[za + k] != b[zb + k]) return a[za + k] < b[zb + k] ? -1 : 1;
            if (zerosTieBreak == 0) zerosTieBreak = sign((za - i) - (zb - j));
            i = ea;
            j = eb;
            continue;
        }
        const QChar ca = a[i].toCaseFolded();
        const QChar cb = b[j].toCaseFolded();
        if (ca != cb) return ca < cb ? -1 : 1;
        ++i;
        ++j;
    }
    if (i < a.size() || j < b.size()) return i < a.size() ? 1 : -1;
    if (zerosTieBreak != 0) return zerosTieBreak;
    return sign(QString::compare(a, b, Qt::CaseSensitive));
}
