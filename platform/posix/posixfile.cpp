#include "platform/posix/posixfile.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace TolvPlatform {

bool createNewFile(const std::string& path, int* error) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        if (error) *error = errno;
        return false;
    }
    ::close(fd);
    if (error) *error = 0;
    return true;
}

namespace {

bool isFolder(const char* path) {
    struct stat st;
    return path && *path && ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::string temporaryFolder() {
    const char* env = std::getenv("TMPDIR");
    std::string folder;
    if (isFolder(env))
        folder = env;
    else if (isFolder("/tmp"))
        folder = "/tmp";
    else
        return std::string();
    if (folder.back() != '/') folder += '/';
    return folder;
}

}  // namespace TolvPlatform
