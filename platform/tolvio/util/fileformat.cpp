/*
 * Maps a path to a format by comparing its lowercased extension with a fixed list, without opening
 * the file.
 */
#include "platform/tolvio/util/fileformat.h"

namespace TolvIO {

FileFormat formatOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    size_t dot = path.find_last_of('.');
    // A last dot that comes before the last slash belongs to a directory name: "scans.e57/readme"
    // is Unknown, not a file with the extension "e57/readme".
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
    if (ext == "laz") return FileFormat::Laz;
    if (ext == "fls" || ext == "fws" || ext == "rdbx" || ext == "zfs") return FileFormat::Vendor;
    return FileFormat::Unknown;
}

}  // namespace TolvIO
