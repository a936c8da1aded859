#include "platform/tolvio/util/fileformat.h"

#include <cstring>

#include "platform/tolvio/util/binaryfile.h"

namespace TolvIO {

FileFormat formatOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return FileFormat::Unknown;
    std::string ext = path.substr(dot + 1);
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (ext == "e57") return FileFormat::E57;
    if (ext == "ptx") return FileFormat::Ptx;
    if (ext == "pts") return FileFormat::Pts;
    if (ext == "xyz") return FileFormat::Xyz;
    if (ext == "txt") return FileFormat::Txt;
    if (ext == "ply") return FileFormat::Ply;
    if (ext == "las") return FileFormat::Las;
    if (ext == "fls" || ext == "fws" || ext == "rdbx" || ext == "zfs") return FileFormat::Vendor;
    return FileFormat::Unknown;
}

bool formatLooksReadable(const std::string& path) {
    FileFormat f = formatOf(path);
    if (f == FileFormat::Unknown || f == FileFormat::Vendor) return false;
    BinaryFile file;
    if (!file.open(path)) return false;
    char head[8] = {};
    switch (f) {
        case FileFormat::E57:
            return file.read(0, head, 8) && std::memcmp(head, "ASTM-E57", 8) == 0;
        case FileFormat::Las:
            return file.read(0, head, 4) && std::memcmp(head, "LASF", 4) == 0;
        case FileFormat::Ply:
            return file.read(0, head, 3) && std::memcmp(head, "ply", 3) == 0;
        default:
            return file.size() > 0;
    }
}

}  // namespace TolvIO
