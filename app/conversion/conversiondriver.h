#pragma once

#include "app/conversion/conversionsettings.h"
#include "app/conversion/convertedscan.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class WorkspaceDocument;

namespace TolvOmbrin {
class Scan;
}

// Converts the scans of the open project into native data before they are shown or
// aligned. Both operations run on the GUI thread: they snapshot what the conversion needs
// (paths, numbers, the project folder, the settings), run the conversions on a worker
// thread through the long-job helper with a progress scope, and write each result into the
// project on the GUI thread, in input order, before they return; the document is never
// written from a worker. Failures are logged and reported through the result; nothing is
// shown.
namespace ConversionDriver {

// One scan's conversion; convertScanFile by default, replaced by tests.
using Converter = std::function<ConvertedScan(const std::string& filePath, uint32_t index,
                                              const std::string& projectFolder,
                                              const ConversionSettings& settings)>;

// False only when the path's extension is ".kcl" in any mix of case.
bool needsConversion(const TolvOmbrin::Scan& scan);

// True when the conversion failed. On success the project leaves its clean state and is
// autosaved.
bool convertScan(TolvOmbrin::Scan* scan, const Converter& converter = Converter());

// The flags of convertScans.
constexpr char kConverted = 0;
constexpr char kCancelled = 1;  // not converted: the user cancelled first
constexpr char kFailed = char(255);

// One flag per scan, in input order: 0 converted, 1 not converted because the user cancelled,
// 255 not converted otherwise (failed, or never reached after a failure). With
// collectFailures false each failure is logged with its file; with true the first failure
// ends the call's work (the jobs already running finish) and only its text is logged. When
// anything converted, the project leaves its clean state and is autosaved once.
std::vector<char> convertScans(const std::vector<TolvOmbrin::Scan*>& scans, bool collectFailures,
                               const Converter& converter = Converter());

// The folder whose "Data" receives the converted files: the project file's folder, or a
// folder of the user's own for a project never saved (never the working folder).
std::string projectFolder(const WorkspaceDocument& document);

// Writes one result into the scan's record (GUI thread): path, number 0, bubble view, pose
// and box, in that order. A scan no longer in the document is left alone (false).
bool writeConvertedScan(WorkspaceDocument& document, const TolvOmbrin::Scan* scan,
                        const ConvertedScan& converted);

}  // namespace ConversionDriver
