#pragma once

#include <string>

// The thumbnail cache file of a bubble view: its path followed by "_thumbnail.qbx". When
// that name would be longer than its folder's file system allows, the bubble view's name is
// cut (on a character boundary) and a hash of the whole name keeps it apart from others cut
// alike: "<cut name>~<16 hex digits>_thumbnail.qbx"; the log says so once per bubble view.
// The views draw the thumbnail from this file and the leftovers clean-up knows it by it.
std::string bubbleViewThumbnailPath(const std::string& bubbleViewPath);
