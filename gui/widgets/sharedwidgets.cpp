/*
 * Builds two small decorative widgets from stock Qt parts; the section title places a separator
 * line on either side of its label.
 */
#include "gui/widgets/sharedwidgets.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>

QFrame* createSeparatorLine(QWidget* parent, Qt::WindowFlags flags) {
    auto* line = new QFrame(parent, flags);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    // The height stays at the frame's own hint while the width grows; the Line control type lets
    // the style pick matching spacing.
    line->setSizePolicy(QSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed, QSizePolicy::Line));
    return line;
}

QWidget* createSectionTitle(const QString& title, QWidget* parent) {
    auto* widget = new QWidget(parent);
    widget->setContentsMargins(0, 0, 0, 0);
    auto* label = new QLabel(title.toUpper(), widget);
    label->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    label->setContentsMargins(0, 0, 0, 0);
    label->setAlignment(Qt::AlignCenter);
    QFont font = label->font();
    font.setPointSize(6);
    label->setFont(font);
    auto* layout = new QHBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    // Both rules expand and the label does not, so they share the spare width equally.
    layout->addWidget(createSeparatorLine(widget));
    layout->addWidget(label);
    layout->addWidget(createSeparatorLine(widget));
    return widget;
}
