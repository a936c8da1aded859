#pragma once

#include <QString>

class QAbstractButton;
class QIcon;

// Gives a button its icon from the resources, or the text when this build has no such icon,
// so that an icon-only button never shows up blank.
void setButtonIcon(QAbstractButton* button, const QString& iconPath, const QString& fallbackText);

// Whether the icon draws anything. Qt 5 gives a non-null icon for a file that is not there,
// which draws nothing: QIcon::isNull cannot tell.
bool iconDraws(const QIcon& icon);
