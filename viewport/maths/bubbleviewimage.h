#pragma once

#include "app/projectfiles/bubbleviewthumbnailpath.h"
#include "quibcuda/quibimage/quibimage.h"

#include <cstdint>
#include <string>

// Size of the cached bubble-view thumbnail that the main view draws.
constexpr uint32_t kBubbleViewThumbnailWidth = 500;
constexpr uint32_t kBubbleViewThumbnailHeight = 250;

// A usable cached thumbnail: 500 x 250, one plane, 3 or 4 channels.
bool isValidBubbleViewThumbnail(const QuibImage<float>& image);

// The thumbnail of a bubble view read from its file (values 0 to 255): its colour image
// (see bubbleViewColourImage) resized to 500 x 250 and divided by 255. Empty when the bubble
// view is empty or has no usable colour layout.
QuibImage<float> makeBubbleViewThumbnail(const QuibImage<float>& bubbleView);

// The image in a layout the texture upload understands: one plane with 3 (RGB) or 4 (RGBA)
// float channels. Grey (1 channel) becomes RGB, grey and alpha (2 channels) RGBA; 3 and 4
// channels are kept as they are (sharing the pixels). Empty, with the reason, for several
// planes or more than 4 channels.
QuibImage<float> bubbleViewColourImage(const QuibImage<float>& image, std::string* reason);

// The colour image shrunk, keeping its aspect ratio, until both sides are at most maxSide
// (the largest texture the graphics driver takes, and never above 65535); the image itself
// when it fits.
QuibImage<float> fitTextureSize(const QuibImage<float>& image, uint32_t maxSide);
