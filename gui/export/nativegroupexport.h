#pragma once

#include <QString>

#include <array>
#include <cstdint>
#include <map>
#include <vector>

#include "quibcuda/quibimage/quibimage.h"
#include "tolvdax/camera/bitmask.h"

struct ExportOptions;
struct ExportServices;

namespace TolvOmbrin {
class Scan;
class ScansGroup;
}  // namespace TolvOmbrin

// The native export of one group: a container file "<group>.kdv" in the export folder with
// the group's clouds in the project frame, and the folder "<group> Bubble Views" beside it
// with each scan's bubble view cut into six JPEG cube faces, whose cameras the container
// keeps with the clouds.
struct NativeExportTarget {
    TolvOmbrin::ScansGroup* group = nullptr;
    QString filePath;
    // Per scan, the six face files in the order front, right, back, left, top, down.
    std::map<const TolvOmbrin::Scan*, std::array<QString, 6>> faceFiles;
    // Set when planning found no safe place for a file; the export then fails the group.
    QString planError;
    int8_t result = -1;

    // Creates "<name> Bubble Views" in the export folder and names every file. `name` is the
    // group's name as one safe path component, unique among the exported groups; scans whose
    // names clash get " (2)", " (3)", ... so that no face file is written twice.
    static NativeExportTarget plan(const QString& exportFolder, const QString& name,
                                   const QString& extension, TolvOmbrin::ScansGroup* group);
    // Whether the container or any face file of the targets exists.
    static bool anyFileExists(const std::vector<NativeExportTarget>& targets);

    // Writes the group; 0 written, -1 failed (the reason is logged). Exceptions of the image,
    // cloud and cache services pass to the caller.
    int8_t exportGroup(const ExportOptions& options, const ExportServices& services) const;
};

// The valid-pixel mask of a 4-channel face: the bit of (x, y) is set where the fourth
// channel is not 0 (a NaN counts as not 0). Rows are filled in parallel.
TolvDax::BitMask buildValidPointMask(const QuibImage<float>& face);
