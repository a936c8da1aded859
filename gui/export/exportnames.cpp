/*
 * Turns group names and scan paths into names that can be joined to an export folder, and checks
 * the joined path. Cleaning has to come before makeUnique, since it can make different names
 * equal: "a:b" and "a?b" both become "a_b".
 */
#include "gui/export/exportnames.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

namespace ExportNames {

QString safeComponent(const QString& name, const QString& fallback) {
    static const QString reserved = QStringLiteral("/\\:*?\"<>|");
    QString out;
    out.reserve(name.size());
    for (const QChar c : name) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F || reserved.contains(c))
            out += QLatin1Char('_');
        else
            out += c;
    }
    out = out.trimmed();
    while (out.endsWith(QLatin1Char('.'))) out.chop(1);
    out = out.trimmed();
    if (out.isEmpty()) return fallback;
    return out;
}

QStringList makeUnique(const QStringList& names) {
    QStringList out;
    QSet<QString> taken;
    for (const QString& name : names) {
        QString candidate = name;
        // Suffixed names are taken too: "A", "a", "a (2)" gives "A", "a (2)", "a (2) (2)".
        for (int k = 2; taken.contains(candidate.toCaseFolded()); ++k)
            candidate = name + QStringLiteral(" (%1)").arg(k);
        taken.insert(candidate.toCaseFolded());
        out << candidate;
    }
    return out;
}

QString scanBaseName(const std::string& filePath) {
    return safeComponent(QFileInfo(QString::fromStdString(filePath)).completeBaseName(),
                         QStringLiteral("Scan"));
}

bool isInside(const QString& folder, const QString& path) {
    const QString base = QDir::cleanPath(QDir(folder).absolutePath());
    // Resolves ".." before the comparison, which is on text alone and does not follow links on
    // disk.
    const QString cleaned = QDir::cleanPath(QDir(folder).absoluteFilePath(path));
    // The closing slash keeps siblings out: "/outer/x" does not start with "/out/".
    const QString prefix = base.endsWith(QLatin1Char('/')) ? base : base + QLatin1Char('/');
    return cleaned.startsWith(prefix) && cleaned.size() > prefix.size();
}

}  // namespace ExportNames
