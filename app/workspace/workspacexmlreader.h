#pragma once

#include "app/workspace/workspacedata.h"

#include <string>

// Reads a project file. Every failure is an exception (ParsingError, or the standard
// exceptions of the scan identifier conversion); nothing partial is returned.
class WorkspaceXmlReader {
public:
    static WorkspaceData read(const std::string& fileName);
};
