#pragma once
// File formats by extension, and a quick look at a file's first bytes.

#include <string>

namespace TolvIO {

enum class FileFormat { Unknown, E57, Ptx, Pts, Xyz, Txt, Ply, Las, Vendor };

// From the text after the last dot, in any letter case.
FileFormat formatOf(const std::string& path);
// True when the format is ours and the file opens and starts the way the format does.
bool formatLooksReadable(const std::string& path);

}  // namespace TolvIO
