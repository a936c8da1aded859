/*
 * Builds disabled icons by repainting the enabled pixmap at reduced opacity; Fusion handles
 * everything else.
 */
#include "app/application/applicationstyle.h"

#include <QPainter>
#include <QStyleFactory>

ApplicationStyle::ApplicationStyle()
    : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

QPixmap ApplicationStyle::generatedIconPixmap(QIcon::Mode mode, const QPixmap& pixmap,
                                              const QStyleOption* option) const {
    if (mode != QIcon::Disabled || pixmap.isNull())
        return QProxyStyle::generatedIconPixmap(mode, pixmap, option);
    QPixmap faded(pixmap.size());
    // At ratio 2 a 32-pixel picture draws 16 units wide and would fill only a quarter of a ratio-1
    // copy.
    faded.setDevicePixelRatio(pixmap.devicePixelRatio());
    faded.fill(Qt::transparent);
    QPainter painter(&faded);
    painter.setOpacity(kDisabledOpacity);
    painter.drawPixmap(0, 0, pixmap);
    return faded;
}
