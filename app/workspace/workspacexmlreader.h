#pragma once

#include "app/workspace/workspacedata.h"

#include <string>

// Reads a project file. Every failure is a ParsingError whose message names the line and
// the file ("Line 5: invalid element (Scan: transform03 is not a finite number) in
// /data/site.xml"); nothing partial is returned. Every number must be one, in range, and
// every double finite; only an unset constraint point (scan id 0) keeps its NaN position,
// which is not read.
class WorkspaceXmlReader {
public:
    static WorkspaceData read(const std::string& fileName);
};
