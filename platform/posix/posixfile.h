#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Small file-system services of Linux that the core needs beyond std::filesystem.
namespace TolvPlatform {

// Creates the file only when no entry of that name exists (O_CREAT | O_EXCL), so two
// processes can never both claim one name. Returns false with errno in *error otherwise.
bool createNewFile(const std::string& path, int* error = nullptr);

// The temporary folder ($TMPDIR, else /tmp), always ending in '/'; empty when $TMPDIR is
// set to a path that is not an existing folder and /tmp is missing too.
std::string temporaryFolder();

}  // namespace TolvPlatform

namespace TolvPlatform {

// A folder held open by descriptor, so what is looked at and removed inside it stays in that
// folder even if its path is changed meanwhile (a link swapped in for it, say).
class OpenFolder {
public:
    // A regular file inside the folder, as lstat sees it (a link is never followed).
    struct File {
        std::string name;
        std::uint64_t size = 0;
        unsigned owner = 0;  // user id
        unsigned links = 0;  // hard links
    };

    OpenFolder() = default;
    // Opens the folder at the path (a link to a folder is followed: the user named it).
    explicit OpenFolder(const std::string& path);
    ~OpenFolder();
    OpenFolder(OpenFolder&& other) noexcept;
    OpenFolder& operator=(OpenFolder&& other) noexcept;
    OpenFolder(const OpenFolder&) = delete;
    OpenFolder& operator=(const OpenFolder&) = delete;

    // The folder `name` directly inside this one, opened only when it is a real folder:
    // a link there, even to a folder, is refused ("it is a symbolic link, not a folder").
    OpenFolder child(const std::string& name) const;

    bool isOpen() const { return m_fd >= 0; }
    // Why the folder is not open; empty when it is.
    const std::string& error() const { return m_error; }
    // Whether the entry `name` inside is a symbolic link (and then its text in *target).
    bool isLink(const std::string& name, std::string* target = nullptr) const;

    // The regular files directly inside, by name; links, folders, FIFOs and other special
    // files are not listed.
    std::vector<File> regularFiles() const;
    // Removes the entry `name` when it still is the regular file `file` describes (same
    // size, owner and link count), never anything else; false with the reason in *error.
    bool removeRegularFile(const File& file, std::string* error) const;

private:
    int m_fd = -1;
    std::string m_error;
};

}  // namespace TolvPlatform
