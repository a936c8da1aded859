#pragma once
// File formats by extension.

#include <string>

namespace TolvIO {

// Laz: compressed LAS, known but not read.
enum class FileFormat { Unknown, E57, Ptx, Pts, Xyz, Txt, Ply, Las, Laz, Vendor };

// From the text after the last dot, in any letter case.
FileFormat formatOf(const std::string& path);

}  // namespace TolvIO
