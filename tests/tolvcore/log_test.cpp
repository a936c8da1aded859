/*
 * Exercises the log by watching what it hands to its listeners. Tests on the fixture hang a
 * recorder on the shared log, write through the macros, through begin, insertions and end, or
 * through a stream buffer, and compare the pieces that arrive. The log file tests build Log
 * objects of their own, and one of them reads the written files back from disk. The time stamp
 * takes the first 11 characters of a line, so checks of the text skip that many.
 */
#include "tolvcore/utils/log.h"
#include "tolvcore/utils/omlogstreambuffer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <cctype>
#include <cstdio>
#include <thread>

namespace {

// Records every piece and level change it receives.
class RecordingListener : public TolvCore::LogListener {
public:
    void write(const std::string& piece) override {
        pieces.push_back(piece);
        // The joined text serves checks on whole lines, while the separate pieces show where the
        // log split them.
        text += piece;
    }
    void setLevel(int level) override { levels.push_back(level); }

    std::vector<std::string> pieces;
    std::vector<int> levels;
    std::string text;
};

// Registers a recording listener for the length of a test.
class LogTest : public ::testing::Test {
protected:
    void SetUp() override { TolvCore::theLog().addListener(&listener); }
    // The log was given the address of a member of this fixture, so it has to let go of it before
    // the fixture is destroyed.
    void TearDown() override { TolvCore::theLog().removeListener(&listener); }
    RecordingListener listener;
};

// "[hh:mm:ss] "
bool startsWithStamp(const std::string& s) {
    // Here 'd' stands for a digit and the other characters for themselves. Only the shape is
    // tested, so "[99:99:99] " would pass too.
    const char* shape = "[dd:dd:dd] ";
    if (s.size() < 11) return false;
    for (int i = 0; i < 11; ++i) {
        // The cast matters because isdigit is undefined for negative values, which a plain char
        // may hold.
        if (shape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(s[i])) : s[i] != shape[i])
            return false;
    }
    return true;
}

TEST_F(LogTest, LineIsStampedPiecesAndLineEnd) {
    TOLV_LOG(0, "Application initialized.");
    ASSERT_EQ(listener.pieces.size(), 3u);
    EXPECT_TRUE(startsWithStamp(listener.pieces[0]));
    EXPECT_EQ(listener.pieces[0].substr(11), "Application initialized.");
    EXPECT_EQ(listener.pieces[1], "");
    EXPECT_EQ(listener.pieces[2], "\n");
}

// The stamp comes with the first insertion, not with begin, so a line without insertions has none.
TEST_F(LogTest, BeginThenEndIsOnlyALineEnd) {
    auto& log = TolvCore::theLog();
    log.begin(0);
    log.end(true);
    ASSERT_EQ(listener.pieces, std::vector<std::string>{"\n"});
}

// Even an empty text counts as a first insertion and brings the stamp: one piece of 11 characters,
// then the line end.
TEST_F(LogTest, EmptyInsertionIsStampAndBlank) {
    auto& log = TolvCore::theLog();
    log.begin(0);
    log << "";
    log.end(true);
    ASSERT_EQ(listener.pieces.size(), 2u);
    EXPECT_EQ(listener.pieces[0].size(), 11u);
    EXPECT_TRUE(startsWithStamp(listener.pieces[0]));
}

TEST_F(LogTest, ValuesAreFormattedLikeAFreshStream) {
    auto& log = TolvCore::theLog();
    log.begin(0);
    // Twelve insertions and the line end make the 13 pieces. With the default six significant
    // digits 2500000.0 turns into "2.5e+06", and a vector leaves a blank behind its last element.
    log << 2500000.0 << 0.5 << 1250000.0 << std::vector<int>{1, 2, 3} << -7
        << std::uint32_t(4000000000u) << std::uint64_t(1) << 40
        << std::make_error_code(std::errc::no_such_file_or_directory) << std::string("s") << 12L
        << 'c';
    log.end(true);
    ASSERT_EQ(listener.pieces.size(), 13u);
    EXPECT_EQ(listener.pieces[0].substr(11), "2.5e+06");
    const std::vector<std::string> rest(listener.pieces.begin() + 1, listener.pieces.end());
    const std::vector<std::string> expected{"0.5", "1.25e+06",  "1 2 3 ", "-7", "4000000000", "1",
                                            "40",  "generic:2", "s",      "12", "c",          "\n"};
    EXPECT_EQ(rest, expected);
}

TEST_F(LogTest, LevelReachesListenersOnlyWhenItChanges) {
    TOLV_LOG(1, "a");
    TOLV_LOG(1, "b");
    // A line at level 1 raises the level and drops it back to 0 at its end, hence two calls for
    // each line. Lines at level 0 find the level already there and cause no call.
    EXPECT_EQ(listener.levels, (std::vector<int>{1, 0, 1, 0}));
    listener.levels.clear();
    TOLV_LOG(0, "c");
    TOLV_LOG(0, "d");
    EXPECT_TRUE(listener.levels.empty());
}

TEST_F(LogTest, RemovingAnUnknownListenerChangesNothing) {
    RecordingListener other;
    TolvCore::theLog().removeListener(&other);
    TOLV_LOG(0, "still here");
    EXPECT_EQ(listener.pieces.size(), 3u);
    EXPECT_TRUE(other.pieces.empty());
}

TEST_F(LogTest, AssertLineHoldsFileNameLineAndMessage) {
    TolvCore::reportAssert(false, "/home/dev/src/tolvcore/inputoutput/outstream.cpp", 183,
                           "Size must be %d, %d or %d.\n", 2, 4, 8);
    // A condition that holds must write nothing: a second line would break the exact comparison of
    // the text below.
    TolvCore::reportAssert(true, "x.cpp", 1, "never");
    ASSERT_TRUE(startsWithStamp(listener.text));
    EXPECT_EQ(listener.text.substr(11),
              "Warning: Assert failed at /outstream.cpp(183): Size must be 2, 4 or 8.\n");
    EXPECT_EQ(listener.levels, (std::vector<int>{1, 0}));
}

TEST_F(LogTest, AssertTakesNameAfterLastSeparatorOfEitherKind) {
    const struct {
        const char* file;
        const char* name;
    } cases[] = {
        {"C:\\src\\core\\stream.cpp", "\\stream.cpp"},
        {"/a/b\\c.cpp", "\\c.cpp"},
        {"plain.cpp", "plain.cpp"},
    };
    for (const auto& c : cases) {
        listener.text.clear();
        // This adds a line naming this source file, which does no harm because the check below
        // searches the text instead of comparing all of it.
        TOLV_ASSERT(false, "m");
        TolvCore::reportAssert(false, c.file, 7, "m");
        // Having "at " directly before the name proves that the folders were cut. The separator
        // itself stays, and a path without one is used whole.
        EXPECT_NE(listener.text.find(std::string("at ") + c.name + "(7): m\n"), std::string::npos)
            << c.file;
    }
}

TEST_F(LogTest, OverlongAssertIsCut) {
    const std::string big(10000, 'x');
    TolvCore::reportAssert(false, "/f.cpp", 1, "%s", big.c_str());
    ASSERT_EQ(listener.pieces.size(), 4u);
    // The argument alone has 10000 characters, so a piece of 4073 shows the cut, and the line
    // still arrives in its four pieces.
    EXPECT_EQ(listener.pieces[1].size(), 4073u);
}

// The recorder has no lock, so the result depends on the log passing on one line at a time.
TEST_F(LogTest, LinesOfEightThreadsNeverInterleave) {
    constexpr int kThreads = 8;
    constexpr int kLines = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i)
                TOLV_LOG(t % 4, "thread " << t << " line " << i << " end");
        });
    }
    for (auto& th : threads) th.join();

    std::istringstream in(listener.text);
    std::string line;
    std::vector<int> next(kThreads, 0);
    int count = 0;
    while (std::getline(in, line)) {
        ASSERT_TRUE(startsWithStamp(line)) << line;
        int t = -1;
        int i = -1;
        char tail[8] = {};
        ASSERT_EQ(std::sscanf(line.c_str() + 11, "thread %d line %d %7s", &t, &i, tail), 3) << line;
        // Checked before t is used as an index into next.
        ASSERT_TRUE(t >= 0 && t < kThreads) << line;
        EXPECT_EQ(std::string(tail), "end");
        // Catches stray text behind "end", which sscanf would ignore.
        EXPECT_EQ(line, line.substr(0, 11) + "thread " + std::to_string(t) + " line " +
                            std::to_string(i) + " end");
        // Lines of different threads may mix in any order, but those of one thread must keep
        // theirs.
        EXPECT_EQ(i, next[t]++);
        ++count;
    }
    EXPECT_EQ(count, kThreads * kLines);
}

TEST(LogFile, OpensNewFileAndNeverEmptiesAnExistingOne) {
    namespace fs = std::filesystem;
    const fs::path folder = fs::path(TOLV_TEST_BINARY_DIR) / "logfile_test";
    // Files left by an earlier run would spoil the count of other files and could already hold the
    // "_2" name.
    fs::remove_all(folder);
    fs::create_directories(folder);

    // Another run of the same second already owns every plausible name of this moment.
    const std::time_t now = std::time(nullptr);
    // Three seconds are covered so that the clock may tick on before the file is opened without
    // missing the collision.
    for (int d = 0; d <= 2; ++d) {
        const std::time_t when = now + d;
        std::tm parts{};
        localtime_r(&when, &parts);
        char name[64];
        std::strftime(name, sizeof(name), "Log_%Y_%m_%d_%H_%M_%S.txt", &parts);
        std::ofstream(folder / name) << "other run\n";
    }

    TolvCore::Log log;
    EXPECT_TRUE(log.logFilePath().empty());
    ASSERT_TRUE(log.openLogFile(folder.string()));
    const std::string path = log.logFilePath();
    EXPECT_NE(path.find("_2.txt"), std::string::npos) << path;
    log.begin(0);
    log << "mine"
        << "";
    log.end(true);

    // A second call keeps the file and moves its listener behind the others: a listener
    // added after the file sees the line end in the file only before that move.
    struct FileWatcher : TolvCore::LogListener {
        void write(const std::string& piece) override {
            if (piece == "\n") sizes.push_back(std::filesystem::file_size(file));
        }
        void setLevel(int) override {}
        std::string file;
        std::vector<std::uintmax_t> sizes;
    } watcher;
    watcher.file = path;
    log.addListener(&watcher);
    log.begin(0);
    log << "a"
        << "";
    log.end(true);
    EXPECT_TRUE(log.openLogFile(folder.string()));
    EXPECT_EQ(log.logFilePath(), path);
    log.begin(0);
    log << "b"
        << "";
    log.end(true);
    // The watcher is declared after the log and so destroyed before it; its address must be gone
    // from the log by then.
    log.removeListener(&watcher);
    ASSERT_EQ(watcher.sizes.size(), 2u);
    EXPECT_EQ(watcher.sizes[0], 16u + 13u);  // "[hh:mm:ss] mine\n[hh:mm:ss] a\n"
    // Seeing 41 bytes here also requires that the piece with "b" has reached the disk before the
    // line end is handed out.
    EXPECT_EQ(watcher.sizes[1], 29u + 12u);  // then "[hh:mm:ss] b" without its line end

    int others = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        std::ifstream in(entry.path());
        // The extra parentheses keep this from being parsed as a function declaration.
        std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (entry.path().string() == path) {
            EXPECT_EQ(content.substr(11, 5), "mine\n");
            // Three lines: 16 bytes for "mine" and 13 each for "a" and "b", stamps and line ends
            // included.
            EXPECT_EQ(content.size(), 42u);
        } else {
            EXPECT_EQ(content, "other run\n");
            ++others;
        }
    }
    EXPECT_EQ(others, 3);
}

TEST(LogFile, MissingFolderFailsAndKeepsPathEmpty) {
    TolvCore::Log log;
    EXPECT_FALSE(log.openLogFile("/nonexistent/folder/for/log"));
    EXPECT_TRUE(log.logFilePath().empty());
}

}  // namespace

namespace {

TEST_F(LogTest, StreamBufferWritesOneLinePerLineFeed) {
    OMLogStreamBuffer buffer;
    std::ostream stream(&buffer);
    stream << "mesh read " << 12 << " faces\n\n"
           << "tail";
    stream.flush();
    // Two line feeds give two lines of three pieces. "tail" has no line feed, so even the flush
    // does not bring it out.
    ASSERT_EQ(listener.pieces.size(), 6u);
    EXPECT_EQ(listener.pieces[0].substr(11), "mesh read 12 faces");
    EXPECT_EQ(listener.pieces[2], "\n");
    EXPECT_EQ(listener.pieces[3].size(), 11u);  // an empty line is the stamp alone
    EXPECT_TRUE(startsWithStamp(listener.pieces[3]));
    EXPECT_TRUE(stream.good());
}

}  // namespace
