#pragma once

#include <QString>

class QAbstractButton;

// Gives a button its icon from the resources, or the text when this build has no such icon,
// so that an icon-only button never shows up blank.
void setButtonIcon(QAbstractButton* button, const QString& iconPath, const QString& fallbackText);
