#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// The one way files are written and opened in this code base.
//
// Writing replaces a file only once the new content is safely on disk: the bytes go to a
// temporary file beside the target, created with O_EXCL, are synced, and the temporary is
// renamed over the target, after which the folder is synced. The target must be absent or
// a regular file; a symbolic link is followed and the file it names is replaced, so the
// link stays. Any failure removes the temporary file, leaves an old file byte-identical
// and keeps the reason in errorText().
//
// Reading opens without blocking and refuses anything but a regular file before a byte
// is read, so a FIFO or a device never hangs or disturbs the caller.
namespace TolvPlatform {

// Whether a symbolic link at a target is followed. A path the user typed or picked is
// followed like any other program would; a file the program names itself inside a project
// folder (autosave, converted data, thumbnails, ...) is never written or read through a
// link: a received folder could point such a name anywhere.
enum class TargetLinks { Follow, Refuse };

// Writes one file through a temporary beside it. Writes are buffered; the first failure
// is kept and every later call is a no-op until commit() reports it. Not thread-safe: one
// thread owns a writer at a time.
class SafeFileWriter {
public:
    // Writes of at least `bufferSize` bytes go straight to the file.
    explicit SafeFileWriter(size_t bufferSize = size_t(1) << 20);
    // Discards the temporary file when commit() was not called or failed.
    ~SafeFileWriter();
    SafeFileWriter(const SafeFileWriter&) = delete;
    SafeFileWriter& operator=(const SafeFileWriter&) = delete;

    // Checks the target and creates the temporary file. False with errorText() set when
    // the target is neither absent nor a regular file (after following links, or, with
    // TargetLinks::Refuse, when it is a link at all) or when no temporary file can be
    // created beside it. Discards any earlier, uncommitted file.
    bool open(const std::string& target, TargetLinks links = TargetLinks::Follow);
    // Appends bytes; false once anything failed.
    bool write(const void* data, size_t size);
    bool write(const std::string& text) { return write(text.data(), text.size()); }
    // Overwrites bytes already written, e.g. a header whose counts are known at the end.
    bool writeAt(uint64_t offset, const void* data, size_t size);
    // Hands buffered bytes to the file, e.g. before fd() is used directly.
    bool flush();
    // Records a failure found by the caller (e.g. data the format cannot hold); commit()
    // then fails with this reason. Always returns false.
    bool fail(const std::string& reason);
    // Syncs, closes, renames the temporary over the target and syncs the folder. True
    // when the new content is in place; otherwise the temporary is gone, the old file is
    // as it was, and errorText() says why.
    bool commit();
    // Removes the temporary file; the target stays as it was.
    void discard();

    bool isOpen() const { return m_fd >= 0; }
    // False once anything failed.
    bool ok() const { return m_ok; }
    // Bytes written so far, buffered ones included.
    uint64_t position() const { return m_written + m_buffer.size(); }
    // The reason of the first failure, e.g. "it is a FIFO, not a regular file" or
    // "write failed: File too large"; empty while all went well. It names no path: callers
    // say which file they were writing.
    const std::string& errorText() const { return m_error; }
    // The file that commit() replaces (a link's target) and the temporary file.
    const std::string& targetPath() const { return m_target; }
    const std::string& temporaryPath() const { return m_temporary; }
    // The temporary file's descriptor, for callers that write themselves (flush() first);
    // -1 when not open. The writer keeps ownership.
    int fd() const { return m_fd; }

private:
    size_t writeFully(const char* data, size_t size, const uint64_t* offset);
    void closeAll();

    size_t m_bufferSize;
    std::vector<char> m_buffer;
    std::string m_target;
    std::string m_temporary;
    std::string m_temporaryName;  // m_temporary's name inside the folder
    std::string m_targetName;     // m_target's name inside the folder
    std::string m_error;
    int m_fd = -1;
    int m_folderFd = -1;
    bool m_ok = false;
    uint64_t m_written = 0;
};

// Opens a file for reading: O_RDONLY | O_NONBLOCK | O_CLOEXEC (and O_NOFOLLOW with
// TargetLinks::Refuse), then fstat, refusing anything but a regular file before a byte is
// read, then O_NONBLOCK is cleared. Returns the descriptor (the caller closes it), or -1
// with the reason in *error.
int openRegularFileForReading(const std::string& path, std::string* error,
                              TargetLinks links = TargetLinks::Follow);

// Opens a regular file for reading as a FILE* ("rb"); nullptr with the reason in *error.
std::FILE* openRegularFileStream(const std::string& path, std::string* error);

// One private folder for this process (mkdtemp, mode 0700) under the user's cache folder
// ($XDG_CACHE_HOME or ~/.cache), else under the temporary folder; it ends in '/' and is
// removed with everything in it when the process exits normally. Empty when none could
// be made. Thread-safe; made on first use.
std::string privateTemporaryFolder();

// A new name inside privateTemporaryFolder(), numbered by a counter of ours, never
// derived from any file's content; `extension` ("jpg" or ".jpg") is appended. Empty when
// there is no private folder or the extension holds a '/'.
std::string privateTemporaryFileName(const std::string& extension);

// Creates a new file for writing, refusing any existing entry of that name, links
// included: O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, with `mode` less the
// umask (0600: the user's alone; 0666: the umask decides, as for any file the user makes).
// Returns the descriptor (the caller closes it), or -1 with the reason in *error and errno
// as open() left it.
int createExclusiveFile(const std::string& path, std::string* error, unsigned mode = 0600);

// "a FIFO", "a folder", "a socket", ... for the type bits of a st_mode.
std::string fileKindName(unsigned mode);

}  // namespace TolvPlatform
