#pragma once

#include "app/conversion/conversionsettings.h"
#include "app/conversion/convertedscan.h"

#include <array>
#include <cstdint>
#include <string>

template <typename T>
class QuibImage;

// Converts scan `index` of a scan file into the program's own data: a native point cloud
// "<projectFolder>/Data/<stem>_<index>.kcl" and a bubble view ".qbx" beside it, each under
// the first free name (" (2)", " (3)", ... before the extension). Either both files are
// written and the result is complete, or an exception leaves: std::invalid_argument
// "invalid file" when the reader refuses the file or the scan has no point (nothing is
// written then), std::filesystem::filesystem_error when the folder or a name cannot be
// made, std::runtime_error "unable to save point cloud (not enough disk space?)" or
// "unable to save bubble view (not enough disk space?)"; a point cloud already written
// stays when the bubble view cannot be saved, and goes when making the bubble view throws
// (the exception passes unchanged). Touches no GUI object and not the project; several
// conversions may run at once.
ConvertedScan convertScanFile(const std::string& filePath, uint32_t index,
                              const std::string& projectFolder, const ConversionSettings& settings);

// Time spent in each stage of the last conversion of the calling thread, in seconds.
struct ConversionStageTimes {
    // In the order they run; writeCloud is the ".kcl", write the ".qbx".
    double read = 0, cloud = 0, normals = 0, boundingBox = 0, writeCloud = 0, bubbleView = 0,
           write = 0;
};
const ConversionStageTimes& lastConversionStageTimes();

// The viridis colour of an intensity within [min, max] (a NaN counts as min); the middle of
// the map when min equals max.
std::array<uint8_t, 3> mapIntensityToColor(float value, float min, float max);
std::array<uint8_t, 3> mapIntensityToColor(float value, float min, float max,
                                           const QuibImage<float>& viridis);

// Scanner files of some vendors keep their pose turned about z: ".fls" and ".fws" by a
// quarter turn, ".zfs" by a half turn (any case); the pose's rotation R becomes R Rz.
void applyVendorOrientation(Eigen::Matrix4d& pose, const std::string& filePath);

// Gives the path the first name at which nothing exists: the path itself, else
// "<stem> (2)<ext>", "<stem> (3)<ext>", ... in its folder. A status query that fails for
// another reason than "not found" throws std::filesystem::filesystem_error ("exists").
void makeUniquePath(std::string& path);

// As makeUniquePath, but claims the name in the same step: creates an empty file there
// exclusively (O_EXCL, never through a link, with the umask's permissions), taking the next
// number when another writer got there first, so two conversions at once never pick one
// name. The caller replaces the file's content or removes it. Any other failure throws
// std::filesystem::filesystem_error ("create") with the system's reason.
void createUniqueFile(std::string& path);
