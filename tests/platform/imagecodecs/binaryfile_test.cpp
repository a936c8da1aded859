/*
 * Checks reading, replacing and naming files through BinaryFile. The two disk tests work in a
 * temporary folder of their own and compare the bytes on disk or the returned flag, while the
 * extension test handles path text alone.
 */
#include "platform/imagecodecs/files/binaryfile.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "tests/platform/imagecodecs/testimagewriters.h"

using ImageCodecs::BinaryFile;

TEST(BinaryFile, ReadsOnlyRegularFiles) {
    TestImages::TempDir dir;
    TestImages::writeFile(dir.file("a"), {1, 2, 3});
    ImageCodecs::FileBytes bytes;
    ASSERT_TRUE(BinaryFile::readRegularFile(dir.file("a"), bytes));
    EXPECT_EQ(std::vector<unsigned char>(bytes.data.get(), bytes.data.get() + bytes.size),
              (std::vector<unsigned char>{1, 2, 3}));
    EXPECT_FALSE(BinaryFile::readRegularFile(dir.path(), bytes));
    EXPECT_FALSE(BinaryFile::readRegularFile(dir.file("missing"), bytes));
    // A pipe would block a reader forever; it is refused at once.
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    // Nothing has the pipe open for writing, so a plain blocking open would hang the test here
    // instead of failing it.
    EXPECT_FALSE(BinaryFile::readRegularFile(dir.file("fifo"), bytes));
}

TEST(BinaryFile, ReplacingWriteLeavesTheOldFileOnFailure) {
    TestImages::TempDir dir;
    const std::string path = dir.file("out.bin");
    const unsigned char first[] = {1, 2, 3, 4};
    ASSERT_TRUE(BinaryFile::writeReplacing(path, first, sizeof first));
    const unsigned char second[] = {9};
    // The second content is shorter on purpose: overwriting in place without cutting the file
    // would leave 9, 2, 3, 4.
    ASSERT_TRUE(BinaryFile::writeReplacing(path, second, sizeof second));
    EXPECT_EQ(TestImages::readFile(path), (std::vector<unsigned char>{9}));
    EXPECT_FALSE(BinaryFile::writeReplacing(dir.file("no/such/folder/x"), second, 1));
    // A folder in the way of the rename: the write fails and no temporary file stays.
    ASSERT_EQ(::mkdir(dir.file("taken").c_str(), 0700), 0);
    TestImages::writeFile(dir.file("taken/inner"), {5});
    EXPECT_FALSE(BinaryFile::writeReplacing(dir.file("taken"), second, 1));
    // The two names are out.bin and taken. A third listed name would be a leftover of a failed
    // write.
    EXPECT_EQ(std::system(("test $(ls '" + dir.path() + "' | wc -l) -eq 2").c_str()), 0);
}

TEST(BinaryFile, ExtensionIsTheTextFromTheLastDot) {
    EXPECT_EQ(BinaryFile::extension("/a/b.c/photo.JPG"), ".JPG");
    // The dot in the folder name b.c does not count.
    EXPECT_EQ(BinaryFile::extension("/a/b.c/photo"), "");
    EXPECT_EQ(BinaryFile::extension("x.tar.gz"), ".gz");
}
