/*
 * Runs scan conversions through ConversionDriver and checks the flags returned, the changes made
 * to the project and the lines logged. The fixture sets up a project with one group in a scratch
 * folder, and the tests add scans to it. Some tests convert real files written there; others pass
 * in a converter of their own to control timing, failure and cancelling. A successful conversion
 * shows as a new scan path, an autosave beside the project and an undo stack that is no longer
 * clean. The thread count and the progress window outlive a test, so they are put back afterwards.
 */
#include "app/conversion/conversiondriver.h"
#include "app/progress/progressbar.h"
#include "app/workspace/workspacedocument.h"
#include "tests/app/conversionfixtures.h"
#include "tests/app/progresstesthost.h"
#include "tests/app/testapplication.h"
#include "tests/support/logcapture.h"
#include "tests/support/scratchfiles.h"
#include "tolvcore/objectsystems/functionlist.h"
#include "tolvcore/threads/threading.h"
#include "tolvmvs/src/tolvombrin/scan/scansgroup.h"

#include <QThread>
#include <QUndoStack>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;
using TolvTest::LogCapture;

namespace {

std::vector<std::string> messages(LogCapture& log) {
    std::vector<std::string> out;
    for (const auto& line : log.lines()) out.push_back(line.message());
    return out;
}

// Matches whole lines, not parts of them. The tests depend on this to tell "Unable to convert."
// from the message that also names the path.
bool contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Builds a result without writing a file: "/in/a.e57" with index 0 gives "/in/a.e57_0.kcl" and
// "/in/a.e57_0.qbx". The pose and box values are there so that a test can see them arrive in the
// scan.
ConvertedScan fakeResult(const std::string& filePath, uint32_t index) {
    ConvertedScan r;
    r.filePath = filePath + "_" + std::to_string(index) + ".kcl";
    r.bubbleViewFilePath = filePath + "_" + std::to_string(index) + ".qbx";
    r.poseTransform(0, 3) = 5.0;
    r.smartBoundingBox.size = {{1.0, 2.0, 3.0}};
    return r;
}

class ConversionDriverTest : public ::testing::Test {
protected:
    // The project path is set first because the autosave and the Data folder are expected beside
    // it. The undo stack is marked clean last, so a stack found dirty later points to what the
    // test did.
    void SetUp() override {
        TolvCore::initList().runAll();
        dir = TolvTest::scratchFolder("conversiondriver");
        doc = &resetTestDocument();
        doc->setFilePath(QString::fromStdString((dir / "project.xml").string()));
        doc->insertGroup(0, std::make_shared<TolvOmbrin::ScansGroup>("Group"));
        testApplication().undoStack()->setClean();
        threads = TolvCore::numberOfThreads();
    }
    // The window holds a pointer to host, a member destroyed after TearDown, so it is uninstalled
    // here first.
    void TearDown() override {
        testApplication().setProgressBar(static_cast<ProgressBar*>(nullptr));
        TolvCore::setNumberOfThreads(threads);
    }
    // Appends to the first group: the size before the insertion is the new scan's position. The
    // group owns the scan, so the returned pointer is valid only while the group keeps it.
    TolvOmbrin::Scan* addScan(const std::string& path, int index = 0) {
        const int s = int(doc->groups()[0]->scans.size());
        doc->insertScan(0, s,
                        std::make_shared<TolvOmbrin::Scan>(doc->groups()[0].get(), path, index));
        return doc->groups()[0]->scans[size_t(s)].get();
    }
    // Creates the parent folders too, so a name such as "one/scan.xyz" works. The check is an
    // EXPECT because a fatal assertion cannot be used in a function that returns a value.
    std::string scanFile(const std::string& name) {
        const std::string path = (dir / name).string();
        fs::create_directories(fs::path(path).parent_path());
        ConversionFixtures::ScanRecipe recipe;
        recipe.count = 600;
        EXPECT_TRUE(ConversionFixtures::writeScan(path, recipe));
        return path;
    }
    ProgressBar* installWindow() {
        auto* window = new ProgressBar(&host, nullptr, nullptr);
        testApplication().setProgressBar(window);
        return window;
    }
    bool autosaved() const { return fs::exists(dir / "~autosave.xml"); }
    bool clean() const { return testApplication().undoStack()->isClean(); }

    // Must stay above host, since members are initialised in the order of their declaration. The
    // comma expression calls testApplication() for its effect and then yields true.
    bool appReady = (testApplication(), true);  // before any widget
    fs::path dir;
    WorkspaceDocument* doc = nullptr;
    ProgressTestHost host;
    int threads = 0;
};

// Only the last extension counts and its case does not: "a.kcl.bak" still needs converting, as
// does a file merely named "kcl" or an empty path. The files need not exist.
TEST_F(ConversionDriverTest, OnlyKclInAnyCaseNeedsNoConversion) {
    const struct {
        const char* path;
        bool needs;
    } cases[] = {
        {"/p/a.kcl", false}, {"/p/a.KCL", false}, {"/p/a.Kcl", false}, {"/p/a.kcl.bak", true},
        {"/p/a.e57", true},  {"/p/kcl", true},    {"", true}};
    for (const auto& c : cases)
        EXPECT_EQ(ConversionDriver::needsConversion(TolvOmbrin::Scan(nullptr, c.path, 0)), c.needs)
            << c.path;
}

TEST_F(ConversionDriverTest, EmptyListOpensAndClosesItsScopeAndChangesNothing) {
    ProgressBar* window = installWindow();
    const std::vector<char> flags = ConversionDriver::convertScans({}, false);
    EXPECT_TRUE(flags.empty());
    EXPECT_FALSE(window->isProcessing());
    EXPECT_FALSE(autosaved());
    EXPECT_TRUE(clean());
}

// With collectFailures false, a failure is logged with the path of its scan, and the scans before
// and after it still convert.
TEST_F(ConversionDriverTest, UnreadableMiddleScanFailsAloneAndIsLoggedWithItsPath) {
    TolvOmbrin::Scan* a = addScan(scanFile("a.xyz"));
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // conversion reads it.
    std::ofstream(dir / "bad.ply") << "not a ply";
    TolvOmbrin::Scan* bad = addScan((dir / "bad.ply").string(), 3);
    TolvOmbrin::Scan* c = addScan(scanFile("c.xyz"));
    LogCapture log;
    const std::vector<char> flags = ConversionDriver::convertScans({a, bad, c}, false);
    // There is one flag per scan in input order, 0 for success and 255 for failure. The cast on
    // the expected side matters: where char is signed, 255 is stored as -1.
    EXPECT_EQ(flags, (std::vector<char>{0, char(255), 0}));
    const auto lines = messages(log);
    EXPECT_TRUE(contains(lines, "Unable to convert '" + (dir / "bad.ply").string() + "'."));
    EXPECT_TRUE(contains(lines, "Exception occurred: invalid file."));
    EXPECT_FALSE(contains(lines, "Unable to convert."));

    // The output name is the source name without its extension, plus the index: a.xyz with index 0
    // becomes Data/a_0.kcl. The failed scan keeps both its path and its index 3.
    EXPECT_EQ(a->filePath, (dir / "Data/a_0.kcl").string());
    EXPECT_EQ(a->bubbleViewFilePath, (dir / "Data/a_0.qbx").string());
    EXPECT_EQ(c->filePath, (dir / "Data/c_0.kcl").string());
    EXPECT_EQ(bad->filePath, (dir / "bad.ply").string());
    EXPECT_EQ(bad->index, 3);
    EXPECT_TRUE(autosaved());
    EXPECT_FALSE(clean());
}

// With collectFailures true, the message is the bare "Unable to convert." with no path, so only
// the flags tell which scan failed.
TEST_F(ConversionDriverTest, CollectedFailureLogsOnlyItsTextAndTheOthersStillConvert) {
    TolvCore::setNumberOfThreads(3);
    std::vector<TolvOmbrin::Scan*> scans{addScan("/in/a.e57"), addScan("/in/b.e57"),
                                         addScan("/in/c.e57")};
    LogCapture log;
    const auto converter = [](const std::string& path, uint32_t index, const std::string&,
                              const ConversionSettings&) {
        if (path == "/in/b.e57") {
            // The delay lets the other two scans, each with a thread of its own, normally finish
            // before this one throws.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            throw std::invalid_argument("invalid file");
        }
        return fakeResult(path, index);
    };
    const std::vector<char> flags = ConversionDriver::convertScans(scans, true, converter);
    EXPECT_EQ(flags, (std::vector<char>{0, char(255), 0}));
    const auto lines = messages(log);
    EXPECT_TRUE(contains(lines, "Unable to convert."));
    EXPECT_TRUE(contains(lines, "Exception occurred: invalid file."));
    EXPECT_FALSE(contains(lines, "Unable to convert '/in/b.e57'."));
    EXPECT_EQ(scans[2]->filePath, "/in/c.e57_0.kcl");
    EXPECT_EQ(scans[1]->filePath, "/in/b.e57");
}

TEST_F(ConversionDriverTest, CancelKeepsTheConvertedScansAndFlagsTheRestCancelled) {
    // The callers tell a cancel (1) from a failure (255): a cancelled conversion is not
    // reported as failed. A scan that failed before the cancel stays failed.
    struct Case {
        bool collectFailures;
        bool firstFails;
        // The expected flags in input order. In the last case a fails (255), b converts although
        // the abort arrives during its run (0), and c is never started (1).
        std::vector<char> flags;
    } cases[] = {
        {false, false, {0, 1, 1}}, {true, false, {0, 1, 1}}, {false, true, {char(255), 0, 1}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.collectFailures ? "collect" : "each") +
                     (c.firstFails ? ", first fails" : ""));
        // A single thread converts the scans one after another, which makes the number of calls
        // exact: one when the abort comes during a, two when a throws and the abort comes during
        // b.
        TolvCore::setNumberOfThreads(1);
        ProgressBar* window = installWindow();
        std::vector<TolvOmbrin::Scan*> scans{addScan("/in/a.e57"), addScan("/in/b.e57"),
                                             addScan("/in/c.e57")};
        LogCapture log;
        int calls = 0;
        const auto converter = [&](const std::string& path, uint32_t index, const std::string&,
                                   const ConversionSettings&) {
            ++calls;
            if (c.firstFails && path == "/in/a.e57") throw std::invalid_argument("invalid file");
            // The user confirms the abort while this scan converts.
            QMetaObject::invokeMethod(window, "abort", Qt::BlockingQueuedConnection);
            return fakeResult(path, index);
        };
        const std::vector<char> flags =
            ConversionDriver::convertScans(scans, c.collectFailures, converter);
        EXPECT_EQ(flags, c.flags);
        EXPECT_EQ(calls, c.firstFails ? 2 : 1);
        const auto lines = messages(log);
        EXPECT_TRUE(contains(lines, "Unable to convert."));
        EXPECT_TRUE(contains(lines, "Exception occurred: cancel exception."));
        // Position of the scan being converted when the abort came. Its result is kept.
        const size_t converted = c.firstFails ? 1 : 0;
        EXPECT_EQ(scans[converted]->filePath, c.firstFails ? "/in/b.e57_0.kcl" : "/in/a.e57_0.kcl");
        EXPECT_EQ(scans[2]->filePath, "/in/c.e57");
        EXPECT_TRUE(autosaved());
        // The abort state must end with the conversion, or it would carry over into the next one.
        EXPECT_FALSE(window->isAborting());
        // addScan appends to the first group, so each case needs an empty one. The pointers in
        // scans are not used after this.
        doc->removeGroup(0);
        doc->insertGroup(0, std::make_shared<TolvOmbrin::ScansGroup>("Group"));
        testApplication().setProgressBar(static_cast<ProgressBar*>(nullptr));
    }
}

TEST_F(ConversionDriverTest, ResultsAreWrittenOnTheGuiThreadInInputOrder) {
    TolvCore::setNumberOfThreads(4);
    std::vector<TolvOmbrin::Scan*> scans;
    for (int i = 0; i < 6; ++i) scans.push_back(addScan("/in/s" + std::to_string(i) + ".e57", i));
    QStringList written;
    bool offGuiThread = false;
    // A direct connection runs the lambda on the thread that emits the signal, so the thread check
    // sees where the scan was really changed. A queued one would run it on the document's thread
    // and hide a change made elsewhere.
    QObject::connect(
        doc, &WorkspaceDocument::scanFilePathChanged, doc,
        [&](int, int s, QString) {
            written << QString::number(s);
            offGuiThread |= QThread::currentThread() != testApplication().thread();
        },
        Qt::DirectConnection);
    const auto converter = [](const std::string& path, uint32_t index, const std::string&,
                              const ConversionSettings&) {
        // Earlier scans take longer, 30 ms for index 0 down to 5 ms for index 5, so they tend to
        // finish out of input order. The results must still be written as 0 to 5.
        std::this_thread::sleep_for(std::chrono::milliseconds(5 * (6 - index)));
        return fakeResult(path, index);
    };
    const std::vector<char> flags = ConversionDriver::convertScans(scans, false, converter);
    EXPECT_EQ(flags, std::vector<char>(6, 0));
    EXPECT_FALSE(offGuiThread);
    EXPECT_EQ(written, (QStringList{"0", "1", "2", "3", "4", "5"}));
    for (TolvOmbrin::Scan* s : scans) {
        // The source indexes ran from 0 to 5, and each converted scan must now have index 0.
        EXPECT_EQ(s->index, 0);
        EXPECT_EQ(s->poseTransform(0, 3), 5.0);
        EXPECT_EQ(s->smartBoundingBox.size[2], 3.0);
    }
}

// Both sources would give the name scan_0 in the same Data folder. Two threads can convert them at
// the same time, so the names must be kept apart even before either output is finished.
TEST_F(ConversionDriverTest, SameNamedScansOfTwoFoldersConvertedTogetherDoNotCollide) {
    TolvCore::setNumberOfThreads(2);
    TolvOmbrin::Scan* a = addScan(scanFile("one/scan.xyz"));
    TolvOmbrin::Scan* b = addScan(scanFile("two/scan.xyz"));
    const std::vector<char> flags = ConversionDriver::convertScans({a, b}, true);
    EXPECT_EQ(flags, (std::vector<char>{0, 0}));
    EXPECT_NE(a->filePath, b->filePath);
    EXPECT_NE(a->bubbleViewFilePath, b->bubbleViewFilePath);
    // The size check shows that each of the four paths holds real output, not just a reserved
    // name.
    for (const std::string& p :
         {a->filePath, b->filePath, a->bubbleViewFilePath, b->bubbleViewFilePath})
        EXPECT_GT(fs::file_size(p), 100u) << p;
}

TEST_F(ConversionDriverTest, OneScanSucceedsOrFailsWithItsTwoLogLines) {
    TolvOmbrin::Scan* scan = addScan(scanFile("Site A.xyz"), 0);
    // The return value is true on failure, so a successful conversion is expected to give false.
    EXPECT_FALSE(ConversionDriver::convertScan(scan));
    EXPECT_EQ(scan->index, 0);
    EXPECT_EQ(scan->filePath, (dir / "Data/Site A_0.kcl").string());
    EXPECT_EQ(scan->bubbleViewFilePath, (dir / "Data/Site A_0.qbx").string());
    EXPECT_TRUE(autosaved());
    EXPECT_FALSE(clean());

    // Marks the stack clean again so that the last check covers only the failed conversion:
    // neither adding the scan nor failing to convert it may leave the stack dirty.
    testApplication().undoStack()->setClean();
    TolvOmbrin::Scan* missing = addScan((dir / "missing.e57").string(), 2);
    LogCapture log;
    EXPECT_TRUE(ConversionDriver::convertScan(missing));
    const auto lines = messages(log);
    EXPECT_TRUE(contains(lines, "Unable to convert '" + (dir / "missing.e57").string() + "'."));
    EXPECT_TRUE(contains(lines, "Exception occurred: invalid file."));
    EXPECT_EQ(missing->index, 2);
    EXPECT_TRUE(clean());
}

// Without a file path there is no project folder to derive. An empty or relative result would
// resolve against the working folder, so an absolute path elsewhere is required.
TEST_F(ConversionDriverTest, NeverSavedProjectConvertsIntoAUserFolderNotTheWorkingFolder) {
    doc->setFilePath(QString());
    const std::string folder = ConversionDriver::projectFolder(*doc);
    EXPECT_FALSE(folder.empty());
    EXPECT_TRUE(fs::path(folder).is_absolute());
    EXPECT_NE(fs::path(folder), fs::current_path());
}

}  // namespace
