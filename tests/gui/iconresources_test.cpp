#include "tests/gui/guitestapplication.h"

#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QRegularExpression>
#include <QSet>
#include <QTextStream>

// The GUI library's own picture sets register on first use; register them all here.
static void registerGuiPictureSets() {
    Q_INIT_RESOURCE(scenetreeicons);
    Q_INIT_RESOURCE(optionsicons);
    Q_INIT_RESOURCE(reporticons);
    Q_INIT_RESOURCE(registrationicons);
}

namespace {

// Every ":/Icons/..." literal in the program's sources.
QSet<QString> iconPathsNamedInSources() {
    static const QRegularExpression literal(QStringLiteral("\":/Icons/[\\w/]+(?:\\.\\w+)?\""));
    QSet<QString> paths;
    for (const char* folder : {"app", "gui", "viewport"}) {
        QDirIterator it(QStringLiteral(TOLV_SOURCE_DIR "/") + QLatin1String(folder),
                        {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile file(it.next());
            if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) continue;
            const QString text = QTextStream(&file).readAll();
            for (auto match = literal.globalMatch(text); match.hasNext();) {
                const QString quoted = match.next().captured();
                paths.insert(quoted.mid(1, quoted.size() - 2));
            }
        }
    }
    return paths;
}

int visiblePixels(const QPixmap& pixmap) {
    const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) count += qAlpha(image.pixel(x, y)) > 64 ? 1 : 0;
    return count;
}

}  // namespace

// A missing picture is not a null icon in Qt 5: it draws nothing and the button stays blank.
// Every path the code names must be in the resources and draw something at tool-bar sizes.
TEST(IconResources, EveryIconTheCodeNamesIsBundledAndDraws) {
    guiTestApplication();
    registerGuiPictureSets();
    const QSet<QString> paths = iconPathsNamedInSources();
    ASSERT_GT(paths.size(), 40) << "the source walk found too few icon paths";
    for (const QString& path : paths) {
        SCOPED_TRACE(path.toStdString());
        EXPECT_TRUE(QFile::exists(path));
        for (int size : {16, 32}) {
            const QPixmap pixmap = QIcon(path).pixmap(size, size);
            EXPECT_GE(visiblePixels(pixmap), size) << "at " << size << " px";
        }
    }
}
