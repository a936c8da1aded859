#pragma once

#include <QProxyStyle>

// The program's widget style: Fusion, with pictures of disabled actions and buttons drawn
// as the enabled picture faded into its background. Fusion derives them from the palette's
// window colour instead, which on the dark themes turns the grey pictures almost white, so
// that a disabled action stood out more than an enabled one.
class ApplicationStyle : public QProxyStyle {
public:
    ApplicationStyle();

    // The share of the enabled picture's opacity a disabled picture keeps.
    static constexpr double kDisabledOpacity = 0.4;

    QPixmap generatedIconPixmap(QIcon::Mode mode, const QPixmap& pixmap,
                                const QStyleOption* option) const override;
};
