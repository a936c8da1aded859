#pragma once

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>

#include "tests/support/fifo.h"

// One table of target kinds that every file writer is run over: what sits at the path
// decides whether the writer writes or refuses, and in either case nothing else changes.
namespace TolvTest {

namespace targetkinds {

namespace fs = std::filesystem;

inline std::string bytesOf(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void putBytes(const fs::path& path, const std::string& bytes, mode_t mode) {
    std::ofstream(path, std::ios::binary) << bytes;
    ::chmod(path.c_str(), mode);
}

inline std::set<std::string> namesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

inline mode_t permissionsOf(const fs::path& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

inline mode_t kindOf(const fs::path& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & S_IFMT : 0;
}

inline mode_t currentUmask() {
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
}

// Sets RLIMIT_FSIZE (and ignores SIGXFSZ, so a write past it fails with EFBIG instead of
// killing the process) for its lifetime.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &m_old);
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_old;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldHandler);
    }

private:
    rlimit m_old{};
    void (*m_oldHandler)(int) = nullptr;
};

}  // namespace targetkinds

// Writes a file at the path; true when the writer reports success.
using WriteToPath = std::function<bool(const std::string& path)>;

// Whether the writer follows a symbolic link at its target (paths the user chose) or
// refuses it (files the program names itself inside a project folder).
enum class LinksAtTarget { Followed, Refused };

// Runs `write` over every kind of target inside `folder` (a fresh, empty folder):
// - absent: written, with the umask's permissions;
// - a regular file of mode 0640: replaced, mode kept;
// - a link to a regular file: the file it names is replaced, the link stays (with links
//   refused: refused, the file it names left as it was);
// - a dangling link, a FIFO, a UNIX socket, a folder: refused promptly, left as they were;
// - a read-only folder (skipped as root, who may write anyway): refused;
// - names of 250 and 255 characters: written;
// - a write that hits RLIMIT_FSIZE: refused, the old file byte-identical.
// After every case the folder holds exactly what it held before plus the written file: no
// temporary file is left.
// Writers that choose the format by the name's end get `extension` (".ply", ...) on every
// name.
inline void checkWriterOverTargetKinds(const std::filesystem::path& folder,
                                       const WriteToPath& write,
                                       const std::string& extension = ".file",
                                       LinksAtTarget links = LinksAtTarget::Followed) {
    namespace fs = std::filesystem;
    using namespace targetkinds;
    const std::string old = "old content that must survive a failed write\n";
    const std::string file = "out" + extension;
    // What the writer wrote (compared loosely: some formats hold a fresh GUID each time).
    auto isNew = [&](const std::string& bytes) { return !bytes.empty() && bytes != old; };
    int caseNumber = 0;
    auto caseFolder = [&](const char* name) {
        const fs::path f = folder / (std::to_string(++caseNumber) + "-" + name);
        fs::create_directories(f);
        return f;
    };
    // Runs the writer with a time limit, so a writer that opens a FIFO fails the test
    // instead of hanging it.
    auto runWrite = [&](const fs::path& path) {
        bool result = false;
        const bool prompt = finishesPromptly([&] { result = write(path.string()); }, path.string());
        EXPECT_TRUE(prompt) << path << ": the writer blocked";
        return result;
    };

    // Absent target.
    std::string written;
    {
        SCOPED_TRACE("absent target");
        const fs::path f = caseFolder("absent");
        const fs::path target = f / file;
        EXPECT_TRUE(runWrite(target));
        EXPECT_EQ(namesIn(f), std::set<std::string>{file});
        EXPECT_EQ(kindOf(target), mode_t(S_IFREG));
        EXPECT_EQ(permissionsOf(target), 0666 & ~currentUmask());
        written = bytesOf(target);
        EXPECT_TRUE(isNew(written));
    }
    {
        SCOPED_TRACE("regular file, mode 0640");
        const fs::path f = caseFolder("regular");
        const fs::path target = f / file;
        putBytes(target, old, 0640);
        EXPECT_TRUE(runWrite(target));
        EXPECT_EQ(namesIn(f), std::set<std::string>{file});
        EXPECT_TRUE(isNew(bytesOf(target)));
        EXPECT_EQ(permissionsOf(target), mode_t(0640));
    }
    {
        SCOPED_TRACE("link to a regular file in another folder");
        const fs::path f = caseFolder("link");
        fs::create_directories(f / "real");
        putBytes(f / "real" / ("data" + extension), old, 0600);
        fs::create_symlink("real/data" + extension, f / file);
        const bool follows = links == LinksAtTarget::Followed;
        EXPECT_EQ(runWrite(f / file), follows);
        EXPECT_EQ(kindOf(f / file), mode_t(S_IFLNK));
        std::error_code ec;
        EXPECT_EQ(fs::read_symlink(f / file, ec), fs::path("real/data" + extension));
        if (follows)
            EXPECT_TRUE(isNew(bytesOf(f / "real" / ("data" + extension))));
        else
            EXPECT_TRUE(bytesOf(f / "real" / ("data" + extension)) == old);
        EXPECT_EQ(permissionsOf(f / "real" / ("data" + extension)), mode_t(0600));
        EXPECT_EQ(namesIn(f), (std::set<std::string>{file, "real"}));
        EXPECT_EQ(namesIn(f / "real"), std::set<std::string>{"data" + extension});
    }
    {
        SCOPED_TRACE("dangling link");
        const fs::path f = caseFolder("dangling");
        fs::create_symlink("missing.file", f / file);
        EXPECT_FALSE(runWrite(f / file));
        EXPECT_EQ(kindOf(f / file), mode_t(S_IFLNK));
        EXPECT_EQ(namesIn(f), std::set<std::string>{file});
    }
    {
        SCOPED_TRACE("FIFO");
        const fs::path f = caseFolder("fifo");
        ASSERT_TRUE(makeFifo((f / file).string()));
        EXPECT_FALSE(runWrite(f / file));
        EXPECT_EQ(kindOf(f / file), mode_t(S_IFIFO));
        EXPECT_EQ(namesIn(f), std::set<std::string>{file});
    }
    {
        SCOPED_TRACE("UNIX socket");
        // Socket paths are limited to about 100 bytes: bind it under a short relative name.
        const fs::path f = caseFolder("socket");
        const fs::path here = fs::current_path();
        fs::current_path(f);
        const bool made = makeSocketFile(file);
        fs::current_path(here);
        ASSERT_TRUE(made);
        EXPECT_FALSE(runWrite(f / file));
        EXPECT_EQ(kindOf(f / file), mode_t(S_IFSOCK));
        EXPECT_EQ(namesIn(f), std::set<std::string>{file});
    }
    {
        SCOPED_TRACE("folder");
        const fs::path f = caseFolder("folder");
        fs::create_directories(f / file);
        EXPECT_FALSE(runWrite(f / file));
        EXPECT_EQ(kindOf(f / file), mode_t(S_IFDIR));
        EXPECT_TRUE(namesIn(f / file).empty());
        EXPECT_EQ(namesIn(f), std::set<std::string>{file});
    }
    {
        SCOPED_TRACE("missing folder");
        const fs::path f = caseFolder("missing");
        EXPECT_FALSE(runWrite(f / "no" / file));
        EXPECT_TRUE(namesIn(f).empty());
    }
    if (::geteuid() != 0) {
        // Root writes into read-only folders anyway, so this case only runs as a user.
        SCOPED_TRACE("read-only folder");
        const fs::path f = caseFolder("readonly");
        putBytes(f / file, old, 0644);
        ::chmod(f.c_str(), 0500);
        EXPECT_FALSE(runWrite(f / file));
        ::chmod(f.c_str(), 0700);
        EXPECT_TRUE(bytesOf(f / file) == old);
        EXPECT_EQ(namesIn(f), std::set<std::string>{file});
    }
    for (size_t length : {size_t(250), size_t(255)}) {
        SCOPED_TRACE("a name of " + std::to_string(length) + " characters");
        const fs::path f = caseFolder("longname");
        const std::string name = std::string(length - extension.size(), 'n') + extension;
        EXPECT_TRUE(runWrite(f / name));
        EXPECT_TRUE(isNew(bytesOf(f / name)));
        EXPECT_TRUE(runWrite(f / name));  // replacing it works too
        EXPECT_EQ(namesIn(f), std::set<std::string>{name});
    }
    {
        SCOPED_TRACE("write past RLIMIT_FSIZE");
        ASSERT_GE(written.size(), 2u);
        const fs::path f = caseFolder("full");
        const fs::path target = f / file;
        putBytes(target, old, 0644);
        bool result;
        {
            FileSizeLimit limit(written.size() / 2);
            result = write(target.string());
        }
        EXPECT_FALSE(result);
        EXPECT_TRUE(bytesOf(target) == old);
        EXPECT_EQ(namesIn(f), std::set<std::string>{file});
    }
}

}  // namespace TolvTest
