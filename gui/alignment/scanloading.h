#pragma once

#include "tolvcore/memory/smartpointer.h"

#include <string>

namespace TolvOmbrin {
class Scan;
class StereoPointCloud;
}  // namespace TolvOmbrin

// How a view's request for a scan's cloud ended.
enum class ScanLoad {
    Loaded,    // the cloud is in the point-cloud cache
    Located,   // the file was missing and the user pointed at it: ask again
    Declined,  // the file was missing and the user did not locate it
    Failed     // not loaded for another reason; logged and shown
};

// Loads a scan's native cloud for a view: converts the scan first when it is not native
// yet, then loads the cloud (minPoints as the cache takes it) on a worker thread under the
// progress "Loading <name>...". A file that is gone is offered for locating
// (locateScanFile); any other failure is logged and shown (reportScanLoadFailure). `cloud`,
// when given, receives the loaded cloud. GUI thread only.
ScanLoad loadScanForView(TolvOmbrin::Scan* scan, unsigned minPoints,
                         TolvCore::SmartPointer<TolvOmbrin::StereoPointCloud>* cloud = nullptr);

// Checks what is at a scan's file path before it is read, from any thread: nothing there
// (the file was moved; the user may locate it) throws std::ios_base::failure; anything but a
// regular file, or a link to one, throws std::runtime_error saying what is there ("'<path>'
// is a FIFO, not a regular file"): there is a file, so there is nothing to locate.
void requireScanFile(const std::string& path);
// Whether nothing at all is at the path (a dangling link counts as nothing).
bool scanFileIsMissing(const std::string& path);

// Asks whether to locate a scan file that could not be found and, when the user picks one,
// gives the scan that path (kept as chosen) and the bubble view beside it, directly on the
// document and outside the undo stack; the project then counts as modified and is
// autosaved. True when the scan has a new path.
bool locateScanFile(TolvOmbrin::Scan* scan);

// Logs why a scan could not be loaded ("Unable to load '<path>'." and "Exception occurred:
// <what>.") and shows "Loading Failed".
void reportScanLoadFailure(const std::string& filePath, const char* what);
