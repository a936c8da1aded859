/*
 * Checks the helpers for text encoding, path strings and files. The encoding and path tests
 * compare tables or single strings with exact results, and most of them don't touch the disk. The
 * file tests work on a scratch folder, the temporary directory and a real descriptor, and cover
 * null, empty and missing names too.
 */
#include "tolvcore/utils/fileutils.h"
#include "tests/support/scratchfiles.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using namespace TolvCore;
using TolvTest::scratchFolder;

TEST(TextEncoding, Utf8ToWide) {
    const struct {
        // A std::string rather than a char pointer, so that the case with a zero byte keeps its
        // full length. Literals such as "a\xFF" "b" are split because a hex escape would otherwise
        // take in the following b.
        std::string utf8;
        std::u16string wide;
    } cases[] = {
        {"", u""},
        {"abc", u"abc"},
        {"\xC3\xA9", u"\u00E9"},
        {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},  // zero bytes are converted
        {"\xE2\x82\xAC", u"\u20AC"},
        {"\xF0\x9F\x98\x80", u"\U0001F600"},  // surrogate pair
        // Invalid input: one U+FFFD per maximal ill-formed subsequence.
        {"\xFF", u"\uFFFD"},
        {"a\xFF"
         "b",
         u"a\uFFFDb"},
        {"\xC3", u"\uFFFD"},      // truncated at the end
        {"\xE2\x82", u"\uFFFD"},  // truncated prefix of three bytes
        {"\xE2\x41",
         u"\uFFFD"
         u"A"},                                             // broken by an ASCII byte
        {"\xC0\xAF", u"\uFFFD\uFFFD"},                      // overlong '/'
        {"\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},            // overlong three-byte form
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},            // encoded surrogate
        {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
        {"\x80\xBF", u"\uFFFD\uFFFD"},                      // lone continuation bytes
    };
    for (const auto& c : cases)
        EXPECT_EQ(utf8ToWide(c.utf8), c.wide) << ::testing::PrintToString(c.utf8);
}

TEST(TextEncoding, WideToUtf8RoundTripAndUnpairedSurrogates) {
    for (const std::string text : {"", "plain",
                                   "Stra\xC3\x9F"
                                   "e \xE6\x97\xA5\xE6\x9C\xAC",
                                   "\xF0\x9F\x98\x80 x"})
        EXPECT_EQ(wideToUtf8(utf8ToWide(text)), text);
    // EF BF BD is U+FFFD in UTF-8. An unpaired surrogate becomes one such character, and the unit
    // after it is kept: D83D followed by 'a' must not swallow the 'a'.
    EXPECT_EQ(wideToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
    EXPECT_EQ(wideToUtf8(std::u16string{char16_t(0xDC00), u'a'}),
              "\xEF\xBF\xBD"
              "a");
    EXPECT_EQ(wideToUtf8(std::u16string{char16_t(0xD83D), u'a'}),
              "\xEF\xBF\xBD"
              "a");
}

// Backslashes become slashes, repeated slashes collapse and a trailing one is dropped. A leading
// pair before a host name is kept as written, in either style, while "//" alone shrinks to the
// root "/".
TEST(Paths, NormalizePath) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"", ""},
        {"a//b///c/", "a/b/c"},
        {"//host//share", "//host/share"},
        {"C:\\data\\\\scans\\", "C:/data/scans"},
        {"\\\\server\\share\\x", "\\\\server/share/x"},
        {"/", "/"},
        {"//", "/"},
        {"a", "a"},
        {"/tmp/", "/tmp"},
        {"dir\\file.txt", "dir/file.txt"},
    };
    for (const auto& c : cases) EXPECT_EQ(normalizePath(c.in), c.out) << c.in;
}

// The last dot of the whole string counts, even one in a folder name, so "a/b.c/d" gives ".c/d". A
// dot at the very start begins no extension.
TEST(Paths, FileExtension) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"scan.E57", ".E57"},      {".hidden", ""},     {"archive.tar.gz", ".gz"}, {"noext", ""},
        {"dir\\file.txt", ".txt"}, {"a/b.c/d", ".c/d"}, {"/home/u/p.kcl", ".kcl"}, {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(fileExtension(c.in), c.out) << c.in;
}

// Each replaced character has a fixed substitute, so the length stays the same: ':' gives 'g', '?'
// gives 'a', and both slashes give '_'. Spaces, '|' and non-ASCII bytes pass through.
TEST(Paths, MakeSafeFileName) {
    EXPECT_EQ(makeSafeFileName("cam:1/view?2"), "camg1_viewa2");
    EXPECT_EQ(makeSafeFileName("\\*#<>\""), "_bcdef");
    EXPECT_EQ(makeSafeFileName("Scan 01 \xC3\xA9|x"), "Scan 01 \xC3\xA9|x");
}

TEST(Paths, NativePathsKeepTheirText) {
    const std::string text = "/data/\xE6\x97\xA5\xE6\x9C\xAC/scan 1.kcl";
    EXPECT_EQ(pathToUtf8(toNativePath(utf8ToWide(text))), text);
    // Unlike normalizePath, the conversion leaves a backslash alone.
    EXPECT_EQ(pathToUtf8(fs::path("a/b\\c")), "a/b\\c");
}

TEST(Files, OpenSizeAndExistence) {
    const fs::path folder = scratchFolder("fileutils_test");
    const std::string name =
        (folder / "\xD1\x81\xD0\xBA\xD0\xB0\xD0\xBD \xE6\x97\xA5.bin").string();
    EXPECT_FALSE(fileExists(name));
    std::FILE* out = openFileUtf8(name.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    const std::string bytes(1234, 'x');
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), out), bytes.size());
    std::fclose(out);
    EXPECT_TRUE(fileExists(name));
    EXPECT_TRUE(fileExists(folder.string()));
    // The operating system lists the file under that name.
    EXPECT_TRUE(fs::exists(fs::u8path(name)));

    std::FILE* in = openFileUtf8(name.c_str(), "rb");
    ASSERT_NE(in, nullptr);
    // The size must not depend on the current position, and fileSize leaves the stream at the
    // start, not at the 100 set here.
    std::fseek(in, 100, SEEK_SET);
    EXPECT_EQ(fileSize(in), 1234);
    EXPECT_EQ(std::ftell(in), 0);
    std::fclose(in);

    EXPECT_EQ(fileSize(nullptr), 0);
    EXPECT_EQ(openFileUtf8((folder / "missing" / "x").string().c_str(), "rb"), nullptr);
    EXPECT_EQ(openFileUtf8(nullptr, "rb"), nullptr);
    EXPECT_FALSE(fileExists((folder / "missing").string()));
    EXPECT_FALSE(fileExists(""));
}

TEST(Files, TempDirectoryEndsWithSlash) {
    const std::string temp = tempDirectory();
    ASSERT_FALSE(temp.empty());
    // The closing slash lets a file name be appended directly.
    EXPECT_EQ(temp.back(), '/');
    EXPECT_TRUE(fs::is_directory(temp));
}

TEST(Files, CloseHandleClosesOnce) {
    OsHandle handle = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(handle, 0);
    // closeHandle resets the caller's variable to kNoHandle. The second call then no longer holds
    // the old descriptor number, which the system may have given to another file by that time.
    closeHandle(handle);
    EXPECT_EQ(handle, kNoHandle);
    closeHandle(handle);
    EXPECT_EQ(handle, kNoHandle);
}

}  // namespace
