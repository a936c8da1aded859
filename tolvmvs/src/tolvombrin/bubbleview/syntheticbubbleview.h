#pragma once

// The synthetic bubble view: the equirectangular panorama of a scan seen from its scanner
// position, computed from the scan's coloured points. Column 0 is azimuth +pi and the
// last column -pi (azimuth grows from right to left); row 0 is the scanner's +z axis.

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <cstdint>
#include <vector>

#include "quibcuda/quibimage/quibimage.h"

using ColourMatrix = Eigen::Matrix<unsigned char, 3, Eigen::Dynamic>;
// The points and colours are read in place, also from a mapped array: a plain const
// reference to the matrix type would copy a map, a second array of a scan's size.
using BubbleViewPoints = Eigen::Ref<const Eigen::Matrix3Xd>;
using BubbleViewColours = Eigen::Ref<const ColourMatrix>;

// The pose left-multiplied by the rotation of the angle-axis (the axis is used as given,
// not normalised): rows 0..2 of every column are rotated, row 3 stays.
Eigen::Matrix4d rotatePose(const Eigen::AngleAxisd& rotation, const Eigen::Matrix4d& pose);

// The bubble-view width for the points: minWidth times the factor (1 .. maxFactor) that
// brings the mean number of distinct points per covered pixel to at most 1.5, lowered while
// the view would have more than 12 pixels per distinct point (copies of a point count once).
// A minimum width below 2 is taken as 2, so the height (width / 2) is never 0.
uint32_t projectToBubbleView(const BubbleViewPoints& points, const Eigen::Matrix4d& pose,
                             int minWidth, int maxFactor);

// A width x height float image with 4 channels (undefined -1): channels 0..2 the mean
// colour of the points in each pixel, channel 3 the coverage (255 where a point fell, 0
// elsewhere). Pixels no point reached are filled from the nearest covered pixel blended
// with ever more blurred levels of a pyramid, the farther they lie from covered pixels.
// Points at the scanner position and points with non-finite coordinates are skipped.
QuibImage<float> createSyntheticBubbleView(uint32_t width, uint32_t height,
                                           const BubbleViewPoints& points,
                                           const BubbleViewColours& colours,
                                           const Eigen::Matrix4d& pose);

// The two halves of createSyntheticBubbleView, so that a caller may let the points go in
// between: the image of the points' mean colours and coverage with its holes still open
// (0 in every channel), then the filling of the holes in place.
QuibImage<float> projectSyntheticBubbleView(uint32_t width, uint32_t height,
                                            const BubbleViewPoints& points,
                                            const BubbleViewColours& colours,
                                            const Eigen::Matrix4d& pose);
void fillSyntheticBubbleView(QuibImage<float>& image);

// The first half once more in two steps, so that the points may go before the image is
// made: the pixel y * width + x of every point (kNoBubbleViewPixel where it lands on none;
// std::length_error for an image of 2^32 - 1 pixels or more), then the image from those
// pixels and the colours.
constexpr uint32_t kNoBubbleViewPixel = 0xFFFFFFFFu;
std::vector<uint32_t> bubbleViewPixels(uint32_t width, uint32_t height,
                                       const BubbleViewPoints& points, const Eigen::Matrix4d& pose);
QuibImage<float> projectSyntheticBubbleView(uint32_t width, uint32_t height,
                                            const std::vector<uint32_t>& pixels,
                                            const BubbleViewColours& colours);

// Fills the uncovered pixels of one row of image (4 channels) from the pyramid levels
// (level 0 three channels, the others four) by the squared distances in distance.
void fillGridHolesFromPyramidLoop(uint32_t row, QuibImage<float>& image,
                                  const QuibImage<float>& distance,
                                  const std::vector<QuibImage<float>>& pyramid);
