#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

// Paths and user-visible texts are UTF-8 in narrow strings throughout the program. Wide
// text is UTF-16 in std::u16string (wchar_t is 32-bit on Linux). None of these functions
// throws for bad input or logs; failure shows in the result.
namespace TolvCore {

// Invalid UTF-8 becomes U+FFFD, one per maximal ill-formed subsequence; embedded zero
// bytes are converted like any other character.
std::u16string utf8ToWide(const std::string& text);
// An unpaired surrogate becomes U+FFFD.
std::string wideToUtf8(const std::u16string& text);

// fopen with a UTF-8 path and a C mode such as "rb"; null when it cannot be opened.
// The caller closes the file with fclose.
std::FILE* openFileUtf8(const char* path, const char* mode);
// The size in bytes, or 0 for a null file or one whose size cannot be told (a pipe).
// Leaves the file rewound to position 0 with its error and end flags cleared.
std::int64_t fileSize(std::FILE* file);

// The temporary folder, ending in '/'; empty when there is none.
std::string tempDirectory();

// Backslashes become slashes and runs of slashes one slash, except a leading "//" or "\\"
// (a network prefix), which stays; one trailing slash is dropped unless the path is "/".
std::string normalizePath(const std::string& path);
// From the last '.' of the normalised path to the end ("scan.E57" -> ".E57"); empty when
// there is no '.' or the path begins with it. A dot in a folder name counts when the file
// name has none: "a/b.c/d" -> ".c/d".
std::string fileExtension(const std::string& path);
// True for any existing entry (file, folder, ...); false when it is missing or its status
// cannot be read.
bool fileExists(const std::string& path);

// The path's text, unchanged.
std::string pathToUtf8(const std::filesystem::path& path);
// A path object of the text. '/' is the native separator here, so separators stay as they
// are; a backslash is an ordinary file-name character on Linux and is kept.
std::filesystem::path toNativePath(const std::u16string& path);

// Replaces / \ ? * # < > " : by _ _ a b c d e f g; every other byte is kept.
std::string makeSafeFileName(const std::string& name);

// An operating-system handle is a file descriptor; kNoHandle means none.
using OsHandle = int;
constexpr OsHandle kNoHandle = -1;
// Closes the handle once and sets it to kNoHandle; kNoHandle is left alone.
void closeHandle(OsHandle& handle);

}  // namespace TolvCore
