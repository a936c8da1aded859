#pragma once

#include "app/workspace/workspacedata.h"
#include "platform/posix/safefile.h"

#include <string>

// Writes a project file through a temporary file and an atomic rename; throws ParsingError
// on failure, leaving any previous file at fileName untouched. A file the program names
// itself (the autosave) is written with links refused.
class WorkspaceXmlWriter {
public:
    static void write(const WorkspaceData& data, const std::string& fileName,
                      TolvPlatform::TargetLinks links = TolvPlatform::TargetLinks::Follow);

    // The file's bytes, as write puts them on disk.
    static std::string toText(const WorkspaceData& data);
};
