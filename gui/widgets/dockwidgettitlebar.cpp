/*
 * Builds a dock's title bar from a centred label and a flat close button. The dock is read at once
 * for its title and becomes the parent, so it must not be null; installing the bar on the dock is
 * left to the caller.
 */
#include "gui/widgets/dockwidgettitlebar.h"

#include "gui/dialogs/iconbutton.h"

#include <QDockWidget>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

DockWidgetTitleBar::DockWidgetTitleBar(QDockWidget* dock, Qt::WindowFlags flags)
    : QWidget(dock, flags),
      titleLabel(new QLabel(dock->windowTitle(), this)),
      closeButton(new QPushButton(this)) {
    titleLabel->setAlignment(Qt::AlignCenter);
    titleLabel->setStyleSheet(QStringLiteral("QLabel {font-weight: bold; padding: 1px}"));
    closeButton->setIcon(QIcon(QStringLiteral(":/Icons/828282/Close.png")));
    // A multiplication sign stands in when the icon does not draw, so the flat, borderless button
    // does not vanish.
    if (!iconDraws(closeButton->icon())) closeButton->setText(QStringLiteral("\u00d7"));
    closeButton->setToolTip(tr("Close"));
    closeButton->setFlat(true);
    closeButton->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    closeButton->setStyleSheet(QStringLiteral(
        "QPushButton {background-color: none; border: none; border-radius: none; padding: 1px}"));
    connect(closeButton, &QPushButton::clicked, dock, &QWidget::close);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(titleLabel);
    layout->addWidget(closeButton);
    setObjectName(QStringLiteral("DockWidgetTitleBar"));
}
