/*
 * Paints the small pixmaps of the tree's items and keeps them for reuse. Each picture function
 * builds a text key from the icon side and whatever else changes the look, returns the cached
 * picture on a hit, and otherwise paints one and stores it through remember(). Anything new that
 * affects a picture must therefore enter its key, or a stale picture is returned.
 */
#include "gui/scenetree/treeicons.h"

#include "quibcuda/quibimage/quibimageutils.h"

#include <QApplication>
#include <QBitmap>
#include <QHash>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>

// Q_INIT_RESOURCE declares an external function, which inside a namespace would become a member of
// it and fail to link, so this wrapper stays outside TreeIcons.
static void initSceneTreeIconResources() {
    Q_INIT_RESOURCE(scenetreeicons);
}

namespace TreeIcons {

void registerIcons() {
    // The initialiser of a local static runs once, so later calls skip the registration.
    static const bool registered = [] {
        initSceneTreeIconResources();
        return true;
    }();
    (void)registered;
}

namespace {

// Distinct looks are few (two rings per side, one arc per sixteenth of a degree, one
// scanner per colour), but colours come from the user: the cache is emptied when it grows
// past this many entries.
constexpr int kMaxEntries = 4096;

QHash<QString, QPixmap>& cache() {
    static QHash<QString, QPixmap> pictures;
    return pictures;
}

QPixmap remember(const QString& key, const QPixmap& pixmap) {
    // Emptying comes before the insertion, so the new picture survives; the dropped ones are
    // painted again when next asked for.
    if (cache().size() >= kMaxEntries) cache().clear();
    cache().insert(key, pixmap);
    return pixmap;
}

QPixmap ring(int side, const QColor& colour) {
    QPixmap pixmap(side, side);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    const QRectF r = QRectF(pixmap.rect());
    // The path's default odd-even rule leaves the inner ellipse unfilled. With a side of 16 the
    // diameters are 14 and 6, which gives a band of (14 - 6) / 2 = 4 pixels.
    path.addEllipse(r.adjusted(1, 1, -1, -1));
    path.addEllipse(r.adjusted(5, 5, -5, -5));
    painter.setPen(Qt::transparent);
    painter.fillPath(path, QBrush(colour, Qt::SolidPattern));
    return pixmap;
}

}  // namespace

int iconSide() {
    return QApplication::style()->pixelMetric(QStyle::PM_ListViewIconSize);
}

QPixmap scanConversionRing(bool converted) {
    const int side = iconSide();
    const QString key = QStringLiteral("scan/%1/%2").arg(side).arg(int(converted));
    auto it = cache().constFind(key);
    if (it != cache().constEnd()) return *it;
    return remember(
        key, ring(side, QColor(converted ? QStringLiteral("#EA9101") : QStringLiteral("#828282"))));
}

QPixmap groupConversionRing(int converted, int total) {
    const int side = iconSide();
    // The arc's span is all that differs between groups.
    const int span = total > 0 ? int(double(converted) / double(total) * -360.0 * 16.0) : 0;
    // The span counts sixteenths of a degree, negative for clockwise: 1 of 4 converted gives
    // -1440, a quarter turn. 2 of 8 gives the same span and so shares the picture.
    const QString key = QStringLiteral("group/%1/%2").arg(side).arg(span);
    auto it = cache().constFind(key);
    if (it != cache().constEnd()) return *it;
    QPixmap pixmap = ring(side, QColor(QStringLiteral("#828282")));
    if (span != 0) {
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        QPen pen(QColor(QStringLiteral("#EA9101")), 4);
        // The default square cap would lengthen the arc at both ends and overstate the share.
        pen.setCapStyle(Qt::FlatCap);
        painter.setPen(pen);
        // The start angle 1440 is 90 * 16, twelve o'clock. An inset of 3 centres the 4 pixel pen
        // on the ring's band, which runs from 1 to 5 pixels inside the edge.
        painter.drawArc(pixmap.rect().adjusted(3, 3, -3, -3), 1440, span);
    }
    return remember(key, pixmap);
}

QPixmap scannerIcon(bool uniform, const QColor& uniformColour) {
    const int side = iconSide();
    const QString key = uniform ? QStringLiteral("scanner/%1/%2")
                                      .arg(side)
                                      .arg(uint(uniformColour.rgba()), 8, 16, QLatin1Char('0'))
                                : QStringLiteral("scanner/%1/jet").arg(side);
    auto it = cache().constFind(key);
    if (it != cache().constEnd()) return *it;

    registerIcons();
    QPixmap pixmap(QStringLiteral(":/Icons/000000/Scanner.png"));
    // The failure is cached too, so a missing image is not loaded again on each request.
    if (pixmap.isNull()) return remember(key, QPixmap());
    // The silhouette has to be taken now, because the painting below overwrites the image's
    // pixels.
    const QBitmap mask = pixmap.createMaskFromColor(QColor(0, 0, 0, 0), Qt::MaskInColor);
    if (uniform) {
        pixmap.fill(uniformColour);
    } else {
        QLinearGradient gradient(pixmap.width() / 2.0, pixmap.height(), pixmap.width() / 2.0, 0);
        const QuibImage<float> jet = QuibImageUtils::jetColormap();
        for (int i = 0; i < 256; ++i)
            gradient.setColorAt(i / 255.0, QColor(int(jet.sampleBilinear(float(i), 0, 0, 0)),
                                                  int(jet.sampleBilinear(float(i), 0, 0, 1)),
                                                  int(jet.sampleBilinear(float(i), 0, 0, 2)), 255));
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.fillRect(pixmap.rect(), QBrush(gradient));
    }
    pixmap.setMask(mask);
    return remember(key, pixmap.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

int cachedPictureCount() {
    return cache().size();
}

}  // namespace TreeIcons
