#pragma once

#include "app/workspace/workspacedata.h"

#include <string>

// A small project that exercises every part of the file: two groups (one empty), scans with
// awkward doubles (thirds, tiny and huge magnitudes, negative zero), a set and a half-unset
// constraint, and a batch holding a merge/split and an alignment.
WorkspaceData makeSampleProject(const std::string& version);

// Compares two projects field by field; doubles bit for bit (NaN only as NaN). Scans are
// matched by position, so references must point at the scan in the same position.
void expectSameProject(const WorkspaceData& expected, const WorkspaceData& actual);
