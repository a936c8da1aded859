#pragma once

#include <QColor>
#include <QPixmap>

// The pictures of the project tree, made once per distinct look and kept for the process's
// life (GUI thread only): a tree of a thousand scans asks for them on every repaint.
namespace TreeIcons {

// Registers the embedded icons of the tree and the constraints table (a static library's
// resources are registered by hand); safe to call any number of times.
void registerIcons();

// The side of the tree's icons: the application style's list-view icon size.
int iconSide();

// A ring 4 pixels wide, grey for a scan that needs conversion, orange for a converted one.
QPixmap scanConversionRing(bool converted);

// A grey ring with an orange arc from twelve o'clock, clockwise, over the converted part of
// the group's scans; no arc for a group without scans.
QPixmap groupConversionRing(int converted, int total);

// The scanner silhouette painted in a uniform colour, or bottom to top in the jet colours
// for the default colouring.
QPixmap scannerIcon(bool uniform, const QColor& uniformColour);

// How many pictures are kept (for tests of the cache).
int cachedPictureCount();

}  // namespace TreeIcons
