/*
 * Chooses between icon and text by whether the icon file exists, and tests an icon by rendering it
 * at 16 by 16 pixels.
 */
#include "gui/dialogs/iconbutton.h"

#include <QAbstractButton>
#include <QFile>
#include <QIcon>

bool iconDraws(const QIcon& icon) {
    return !icon.pixmap(16, 16).isNull();
}

void setButtonIcon(QAbstractButton* button, const QString& iconPath, const QString& fallbackText) {
    if (QFile::exists(iconPath)) {
        button->setIcon(QIcon(iconPath));
        button->setText(QString());
    } else {
        button->setText(fallbackText);
    }
}
