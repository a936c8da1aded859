#include "platform/posix/regularfilestream.h"

#include "platform/posix/safefile.h"

namespace TolvPlatform {

RegularFileStream::RegularFileStream(const std::string& path) : std::istream(nullptr) {
    const int fd = openRegularFileForReading(path, &m_error);
    if (fd < 0) {
        setstate(std::ios::badbit);
        return;
    }
    // The buffer takes the descriptor and closes it when destroyed.
    m_buffer =
        std::make_unique<__gnu_cxx::stdio_filebuf<char>>(fd, std::ios::in | std::ios::binary);
    rdbuf(m_buffer.get());
    clear();
}

}  // namespace TolvPlatform
