/*
 * Exercises writing and reading files on a POSIX system against real scratch folders. A
 * SafeFileWriter is opened on a target, collects its content in a temporary file beside it, and
 * changes the target only when commit succeeds; a failure at any step sticks until then. The other
 * tests cover opening regular files without blocking on pipes, creating files exclusively, a
 * private temporary folder removed at normal exit, and streams layered over the same rules.
 * Expected error texts are compared literally, so rewording a message breaks these tests.
 */
#include "platform/posix/safefile.h"
#include "platform/posix/regularfilestream.h"
#include "platform/posix/safefilestreambuffer.h"
#include "tests/support/fifo.h"
#include "tests/support/scratchfiles.h"
#include "tests/support/targetkinds.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <ostream>
#include <filesystem>
#include <set>
#include <string>

namespace {

namespace fs = std::filesystem;
using TolvPlatform::SafeFileWriter;
using TolvTest::scratchFolder;
using TolvTest::targetkinds::bytesOf;
using TolvTest::targetkinds::namesIn;

// More than one buffer's worth, so buffered and direct writes both take part.
std::string sampleContent() {
    std::string s;
    // Lines are 7 to 10 bytes long depending on the digits, 28890 bytes in all, which is about
    // seven buffers of 4096.
    for (int i = 0; i < 3000; ++i) s += "line " + std::to_string(i) + "\n";
    return s;
}

bool writeWithSafeFileWriter(const std::string& path, const std::string& content) {
    SafeFileWriter writer(4096);
    if (!writer.open(path)) return false;
    // Small pieces, then a large one that bypasses the buffer.
    const size_t half = content.size() / 2;
    // The minimum trims the last piece so the loop stops exactly at the half: 14445 bytes are 2063
    // pieces of 7 and one of 4.
    for (size_t i = 0; i < half; i += 7)
        writer.write(content.data() + i, std::min<size_t>(7, half - i));
    writer.write(content.data() + half, content.size() - half);
    // The results of the single writes can be ignored because a failed write makes commit return
    // false as well.
    return writer.commit();
}

TEST(SafeFileWriter, TargetKindsAreWrittenOrRefusedAsStated) {
    const std::string content = sampleContent();
    TolvTest::checkWriterOverTargetKinds(
        scratchFolder("safefile/kinds"),
        [&](const std::string& path) { return writeWithSafeFileWriter(path, content); });
}

// Files the program names itself are never written through a link, whatever it names.
TEST(SafeFileWriter, TargetKindsWithLinksRefused) {
    const std::string content = sampleContent();
    TolvTest::checkWriterOverTargetKinds(
        scratchFolder("safefile/nofollow"),
        [&](const std::string& path) {
            SafeFileWriter writer(4096);
            if (!writer.open(path, TolvPlatform::TargetLinks::Refuse)) return false;
            writer.write(content);
            return writer.commit();
        },
        ".file", TolvTest::LinksAtTarget::Refused);

    const fs::path folder = scratchFolder("safefile/nofollowreason");
    TolvTest::targetkinds::putBytes(folder / "notes.txt", "notes", 0644);
    fs::create_symlink("notes.txt", folder / "~autosave.xml");
    fs::create_symlink("../elsewhere", folder / "dangling.xml");
    // One link leads to an existing file and the other to nothing, yet both give the same reason:
    // with Refuse the link itself is the objection, not the state of what it points to.
    for (const char* name : {"~autosave.xml", "dangling.xml"}) {
        SCOPED_TRACE(name);
        SafeFileWriter writer;
        EXPECT_FALSE(writer.open((folder / name).string(), TolvPlatform::TargetLinks::Refuse));
        EXPECT_EQ(writer.errorText(), "it is a symbolic link, not a regular file");
    }
    EXPECT_EQ(bytesOf(folder / "notes.txt"), "notes");
    EXPECT_EQ(namesIn(folder),
              (std::set<std::string>{"notes.txt", "~autosave.xml", "dangling.xml"}));

    // A link that appears while the file is written is not replaced either.
    SafeFileWriter writer;
    ASSERT_TRUE(writer.open((folder / "late.xml").string(), TolvPlatform::TargetLinks::Refuse));
    writer.write("content");
    // Open has already succeeded because nothing had this name then, so only a second look at the
    // target during commit can notice the link.
    fs::create_symlink("notes.txt", folder / "late.xml");
    EXPECT_FALSE(writer.commit());
    EXPECT_EQ(writer.errorText(), "it became a symbolic link while it was written");
    EXPECT_EQ(bytesOf(folder / "notes.txt"), "notes");
    // The entry must still be the link itself; a commit that replaced it would leave a regular
    // file here.
    EXPECT_EQ(TolvTest::targetkinds::kindOf(folder / "late.xml"), mode_t(S_IFLNK));
}

TEST(SafeFileWriter, RefusalsAndFailuresSayWhy) {
    const fs::path folder = scratchFolder("safefile/reasons");
    ASSERT_TRUE(TolvTest::makeFifo((folder / "pipe").string()));
    fs::create_symlink("nowhere", folder / "dangling");
    fs::create_directories(folder / "sub");
    const struct {
        std::string path;
        std::string reason;
    } cases[] = {
        {(folder / "pipe").string(), "it is a FIFO, not a regular file"},
        {(folder / "sub").string(), "it is a folder, not a regular file"},
        {(folder / "dangling").string(), "it is a link to a file that does not exist"},
        {(folder / "none" / "x").string(), "cannot open its folder: No such file or directory"},
        {"", "no file name was given"},
    };
    // After a refused open the writer stays failed: write and commit return false, and neither
    // replaces the reason that open gave.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        SafeFileWriter writer;
        EXPECT_FALSE(writer.open(c.path));
        EXPECT_EQ(writer.errorText(), c.reason);
        EXPECT_FALSE(writer.write("x"));
        EXPECT_FALSE(writer.commit());
        EXPECT_EQ(writer.errorText(), c.reason);
    }

    // A write past the file size limit names the cause, and the first failure is kept.
    const fs::path target = folder / "big.file";
    // With a 16-byte buffer, 1000 bytes cannot just be held in memory, so the 100-byte limit is
    // hit inside write and not first at commit.
    SafeFileWriter writer(16);
    ASSERT_TRUE(writer.open(target.string()));
    {
        TolvTest::targetkinds::FileSizeLimit limit(100);
        EXPECT_FALSE(writer.write(std::string(1000, 'x')));
    }
    // Reporting another failure still returns false but leaves the stored text alone, so the user
    // sees the cause and not a consequence.
    EXPECT_FALSE(writer.fail("a later problem"));
    EXPECT_FALSE(writer.commit());
    EXPECT_EQ(writer.errorText(), "write failed: File too large");
    EXPECT_FALSE(fs::exists(target));
}

TEST(SafeFileWriter, DiscardsUncommittedWorkAndRewritesInPlace) {
    const fs::path folder = scratchFolder("safefile/discard");
    const fs::path target = folder / "out.file";
    TolvTest::targetkinds::putBytes(target, "old", 0644);
    {
        // The block ends without a commit, so the destructor alone has to remove the temporary and
        // leave the old content in place.
        SafeFileWriter writer;
        ASSERT_TRUE(writer.open(target.string()));
        writer.write("new content");
        EXPECT_EQ(namesIn(folder).size(), 2u);  // the temporary beside the target
        EXPECT_EQ(fs::path(writer.temporaryPath()).parent_path(), folder);
    }
    EXPECT_EQ(bytesOf(target), "old");
    EXPECT_EQ(namesIn(folder), std::set<std::string>{"out.file"});

    // A caller's own failure discards the file too.
    SafeFileWriter failing;
    ASSERT_TRUE(failing.open(target.string()));
    failing.write("partial");
    // Because fail itself returns false, a caller can record the reason and return in one
    // statement.
    EXPECT_FALSE(failing.fail("the format cannot hold this"));
    EXPECT_FALSE(failing.commit());
    EXPECT_EQ(failing.errorText(), "the format cannot hold this");
    EXPECT_EQ(bytesOf(target), "old");
    // The writer is still alive here, so the temporary has to be gone after the failed commit and
    // not only once the destructor runs.
    EXPECT_EQ(namesIn(folder), std::set<std::string>{"out.file"});

    // writeAt patches what was written, buffered or not; past the end it fails.
    SafeFileWriter patched(4);
    ASSERT_TRUE(patched.open(target.string()));
    // The text is 16 bytes and the buffer holds 4, so the patched range has left the buffer's
    // reach. "header:" takes offsets 0 to 6, which puts the four question marks at 7 to 10.
    patched.write("header:????;body");
    EXPECT_EQ(patched.position(), 16u);
    EXPECT_TRUE(patched.writeAt(7, "1234", 4));
    ASSERT_TRUE(patched.commit()) << patched.errorText();
    EXPECT_EQ(bytesOf(target), "header:1234;body");
    // A writer can be opened again after a commit, and its position and content start afresh.
    ASSERT_TRUE(patched.open(target.string()));
    patched.write("ab");
    // Offset 1 plus 3 bytes ends at 4, but only 2 bytes were written. The refused patch also fails
    // the commit, so the target keeps the content of the previous one.
    EXPECT_FALSE(patched.writeAt(1, "xyz", 3));
    EXPECT_FALSE(patched.commit());
    EXPECT_EQ(bytesOf(target), "header:1234;body");
}

TEST(SafeFileWriter, ConcurrentWritersOfOneTargetNeverShareATemporary) {
    const fs::path folder = scratchFolder("safefile/concurrent");
    const fs::path target = folder / "out.file";
    SafeFileWriter a, b;
    ASSERT_TRUE(a.open(target.string()));
    ASSERT_TRUE(b.open(target.string()));
    EXPECT_NE(a.temporaryPath(), b.temporaryPath());
    a.write("from a");
    b.write("from b");
    ASSERT_TRUE(a.commit());
    ASSERT_TRUE(b.commit());
    // The later commit wins as a whole. Neither writer notices the other, and no mixture of both
    // contents can appear.
    EXPECT_EQ(bytesOf(target), "from b");
    EXPECT_EQ(namesIn(folder), std::set<std::string>{"out.file"});
}

TEST(OpenRegularFileForReading, OnlyRegularFilesOpenAndNothingBlocks) {
    const fs::path folder = scratchFolder("safefile/reading");
    TolvTest::targetkinds::putBytes(folder / "data", "payload", 0644);
    ASSERT_TRUE(TolvTest::makeFifo((folder / "pipe").string()));
    fs::create_directories(folder / "sub");
    fs::create_symlink("data", folder / "link");
    const fs::path here = fs::current_path();
    // A Unix socket address has room for only about a hundred bytes of path, so the socket is
    // created by its bare name from inside the folder, however long the scratch path is.
    fs::current_path(folder);
    ASSERT_TRUE(TolvTest::makeSocketFile("sock"));
    fs::current_path(here);

    const struct {
        const char* name;
        const char* error;  // nullptr: opens
    } cases[] = {
        {"data", nullptr},
        {"link", nullptr},
        {"pipe", "it is a FIFO, not a regular file"},
        {"sock", "it is a socket, not a regular file"},
        {"sub", "it is a folder, not a regular file"},
        {"missing", "No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (folder / c.name).string();
        int fd = -1;
        // The placeholder text shows that a successful open clears the error instead of leaving an
        // earlier message in it.
        std::string error = "unset";
        EXPECT_TRUE(TolvTest::finishesPromptly(
            [&] { fd = TolvPlatform::openRegularFileForReading(path, &error); }, path));
        if (!c.error) {
            ASSERT_GE(fd, 0) << error;
            EXPECT_EQ(error, "");
            // Opening a FIFO without a writer would wait unless O_NONBLOCK is used, but callers
            // expect ordinary reads, so the flag must not remain on the descriptor. Close-on-exec
            // keeps it from leaking into programs started later.
            EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
            EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
            // The zeroed buffer is longer than the 7 bytes of "payload", so the text stays
            // terminated for the string comparison.
            char buffer[16] = {};
            EXPECT_EQ(::read(fd, buffer, sizeof buffer), 7);
            EXPECT_STREQ(buffer, "payload");
            ::close(fd);
        } else {
            EXPECT_EQ(fd, -1);
            EXPECT_EQ(error, c.error);
        }
        std::FILE* file = nullptr;
        EXPECT_TRUE(TolvTest::finishesPromptly(
            [&] { file = TolvPlatform::openRegularFileStream(path, &error); }, path));
        EXPECT_EQ(file != nullptr, c.error == nullptr);
        if (file) std::fclose(file);

        // A file the program names itself is read only when it is no link.
        const bool isLink = std::strcmp(c.name, "link") == 0;
        EXPECT_TRUE(TolvTest::finishesPromptly(
            [&] {
                fd = TolvPlatform::openRegularFileForReading(path, &error,
                                                             TolvPlatform::TargetLinks::Refuse);
            },
            path));
        // Of the six names only "data" opens here: "link" passed the two earlier checks, which
        // follow links, and the other four fail either way.
        EXPECT_EQ(fd >= 0, c.error == nullptr && !isLink);
        if (isLink) {
            EXPECT_EQ(error, "it is a symbolic link, not a regular file");
        }
        if (fd >= 0) ::close(fd);
    }
}

TEST(CreateExclusiveFile, RefusesEveryExistingEntryAndLinks) {
    const fs::path folder = scratchFolder("safefile/exclusive");
    std::string error;
    const int fd = TolvPlatform::createExclusiveFile((folder / "new").string(), &error);
    ASSERT_GE(fd, 0) << error;
    ::close(fd);
    struct stat st;
    ASSERT_EQ(::stat((folder / "new").c_str(), &st), 0);
    // Without a mode argument the file is private to its owner.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Asked for the umask's permissions, it gets them; a failure leaves errno set.
    for (const mode_t mask : {mode_t(022), mode_t(002), mode_t(077)}) {
        SCOPED_TRACE(mask);
        const fs::path path = folder / ("shared" + std::to_string(mask));
        // The umask belongs to the whole process, so it is put back right after the call, before
        // an assertion can leave the test.
        const mode_t old = ::umask(mask);
        const int shared = TolvPlatform::createExclusiveFile(path.string(), &error, 0666);
        ::umask(old);
        ASSERT_GE(shared, 0) << error;
        ::close(shared);
        // Mask 022 gives 0644, 002 gives 0664 and 077 gives 0600.
        EXPECT_EQ(TolvTest::targetkinds::permissionsOf(path), 0666 & ~mask);
    }
    // Cleared first, so that ENOENT can only come from the call below.
    errno = 0;
    EXPECT_EQ(TolvPlatform::createExclusiveFile((folder / "none" / "x").string(), &error), -1);
    EXPECT_EQ(errno, ENOENT);

    fs::create_symlink("elsewhere", folder / "dangling");
    // "new" was created above. A dangling link counts as an existing entry too, and the last check
    // makes sure nothing was created through it.
    for (const char* name : {"new", "dangling"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(TolvPlatform::createExclusiveFile((folder / name).string(), &error), -1);
        EXPECT_EQ(error, "File exists");
    }
    EXPECT_FALSE(fs::exists(folder / "elsewhere"));
}

// Runs `body` in a child process with the given environment change and returns its exit
// status; the child's normal exit runs the exit handlers, as the application's would.
int inChildProcess(const char* variable, const std::string& value, void (*body)(const char*)) {
    // The variable is set only in the child, so the parent's environment and the later tests are
    // unaffected.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv(variable, value.c_str(), 1);
        // The body is a plain function pointer, so a lambda passed here cannot capture; the value
        // is its only way to receive data.
        body(value.c_str());
        std::exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // This is the raw wait status, to be taken apart with WIFEXITED and WEXITSTATUS.
    return status;
}

TEST(PrivateTemporaryFolder, PrivateUnderTheCacheAndGoneAtExit) {
    const fs::path cache = scratchFolder("safefile/cache");
    // Test assertions made in the child would not be counted in the parent, so the checks are
    // gathered into flags and reported by the exit code.
    const int status = inChildProcess("XDG_CACHE_HOME", cache.string(), [](const char* base) {
        const std::string folder = TolvPlatform::privateTemporaryFolder();
        struct stat st;
        const bool ok = !folder.empty() && folder.back() == '/' &&
                        folder.compare(0, std::strlen(base), base) == 0 &&
                        ::stat(folder.c_str(), &st) == 0 && (st.st_mode & 0777) == 0700 &&
                        TolvPlatform::privateTemporaryFolder() == folder;
        // The extension may come with or without its dot, and the name ends in a single ".jpg"
        // either way. One that contains a path, such as "../x", gives an empty name.
        const std::string a = TolvPlatform::privateTemporaryFileName("jpg");
        const std::string b = TolvPlatform::privateTemporaryFileName(".jpg");
        std::string error;
        const int fd = TolvPlatform::createExclusiveFile(a, &error);
        const bool names = a != b && a.compare(0, folder.size(), folder) == 0 && a.size() > 4 &&
                           a.compare(a.size() - 4, 4, ".jpg") == 0 &&
                           b.compare(b.size() - 4, 4, ".jpg") == 0 &&
                           TolvPlatform::privateTemporaryFileName("../x").empty() && fd >= 0;
        if (fd >= 0) ::close(fd);
        ::mkdir((folder + "nested").c_str(), 0700);
        std::_Exit(ok && names ? 0 : 3);  // no exit handlers: the folder must stay
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    ASSERT_EQ(namesIn(cache).size(), 1u);  // _Exit ran no clean-up

    // A normal exit removes the folder with everything in it, and nothing else.
    const fs::path cache2 = scratchFolder("safefile/cache2");
    TolvTest::targetkinds::putBytes(cache2 / "unrelated", "x", 0644);
    const int status2 = inChildProcess("XDG_CACHE_HOME", cache2.string(), [](const char*) {
        const std::string name = TolvPlatform::privateTemporaryFileName("png");
        std::string error;
        const int fd = TolvPlatform::createExclusiveFile(name, &error);
        if (fd >= 0) ::close(fd);
        const std::string folder = TolvPlatform::privateTemporaryFolder();
        ::mkdir((folder + "nested").c_str(), 0700);
        // A file inside a subfolder means that the clean-up has to work recursively, since a
        // folder that is not empty cannot simply be removed.
        std::string nested = folder + "nested/file";
        ::close(TolvPlatform::createExclusiveFile(nested, &error));
        // Returning normally leads to std::exit(0) and so to the clean-up; code 4 marks a file
        // that could not be created.
        if (fd < 0) std::_Exit(4);
    });
    ASSERT_TRUE(WIFEXITED(status2));
    EXPECT_EQ(WEXITSTATUS(status2), 0);
    EXPECT_EQ(namesIn(cache2), std::set<std::string>{"unrelated"});
}

// Open descriptors of this process, to see that streams close theirs.
int openDescriptors() {
    // The count includes the "." and ".." entries and the descriptor of the listing itself, so
    // only the difference between two calls means anything.
    int count = 0;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (::readdir(dir)) ++count;
        ::closedir(dir);
    }
    return count;
}

TEST(SafeFileStreams, StreamsWriteThroughTheWriterAndReadOnlyRegularFiles) {
    const fs::path folder = scratchFolder("safefile/streams");
    const std::string path = (folder / "data").string();
    const int before = openDescriptors();
    {
        SafeFileWriter writer;
        ASSERT_TRUE(writer.open(path));
        // The buffer works on the writer, so it is declared after it and destroyed before it.
        TolvPlatform::SafeFileStreamBuffer buffer(writer);
        std::ostream out(&buffer);
        out << "value " << 42 << '\n' << std::string(5000, 'z');
        EXPECT_TRUE(out.good());
        // Nothing flushes the stream first, so commit has to see every byte that was streamed; the
        // size check below would show a missing tail.
        ASSERT_TRUE(writer.commit()) << writer.errorText();
    }
    {
        TolvPlatform::RegularFileStream in(path);
        ASSERT_TRUE(in.good()) << in.error();
        std::string word;
        int number = 0;
        in >> word >> number;
        EXPECT_EQ(word, "value");
        EXPECT_EQ(number, 42);
        in.seekg(0, std::ios::end);  // seekable, as the size checks of readers need
        // "value 42" and its newline are 9 bytes, followed by the 5000 letters.
        EXPECT_EQ(in.tellg(), std::streampos(9 + 5000));
    }
    EXPECT_EQ(openDescriptors(), before);

    ASSERT_TRUE(TolvTest::makeFifo((folder / "pipe").string()));
    for (const char* name : {"pipe", "missing"}) {
        SCOPED_TRACE(name);
        const std::string p = (folder / name).string();
        // Both start with the opposite of what is expected, so the checks fail if the lambda never
        // gets to set them.
        bool good = true;
        std::string error;
        EXPECT_TRUE(TolvTest::finishesPromptly(
            [&] {
                TolvPlatform::RegularFileStream in(p);
                good = in.good();
                error = in.error();
            },
            p));
        EXPECT_FALSE(good);
        EXPECT_FALSE(error.empty());
    }
}

}  // namespace
