#pragma once

#include <array>
#include <cstddef>

// One output format of the group export: the text of the format list, the file extension
// (with its dot) and which options the format can carry.
struct ExportFormat {
    const char* filter;
    const char* extension;
    bool colors;
    bool normals;
    bool binary;
};

// Row 0 is the native container with its cube faces; rows 1 to 7 go through the scan writer.
extern const std::array<ExportFormat, 8> exportFormats;
constexpr size_t kNativeExportFormat = 0;
