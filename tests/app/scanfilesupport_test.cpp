// Scan file checks of the file dialogs: the sum of the reader's answers and the plug-in
// lines logged for refused files.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <algorithm>
#include <filesystem>
#include <memory>
#include <mutex>

#include "app/scanfiles/scanfilesupport.h"
#include "app/scanfiles/scanlogstream.h"
#include "tests/support/shareddata.h"
#include "platform/tolvio/meshwriter.h"
#include "tolvcore/utils/log.h"

namespace {

// Listens to the process log for exactly as long as the object lives, so a test builds it before
// the calls it wants to observe and reads the collected text afterwards.
class CollectLines : public TolvCore::LogListener {
public:
    CollectLines() { TolvCore::theLog().addListener(this); }
    // Must mirror the constructor: the log was handed a raw pointer to this object, and without
    // the removal it would keep one to a destroyed listener.
    ~CollectLines() override { TolvCore::theLog().removeListener(this); }
    // Pieces are joined without a separator, so a line that arrives in several writes can still be
    // found as one string.
    void write(const std::string& piece) override { text += piece; }
    // Level 0 is dropped, so the vector holds only the raised levels in order of arrival. A
    // sequence of 3, 0 leaves just {3}.
    void setLevel(int level) override {
        if (level != 0) levels.push_back(level);
    }
    std::string text;
    std::vector<int> levels;
};

// The folder lies under the test binary directory and stays there between runs; creating it again
// when it already exists is harmless.
QString folder() {
    auto p = std::filesystem::path(TOLV_TEST_BINARY_DIR) / "scanfilesupport_tmp";
    std::filesystem::create_directories(p);
    return QString::fromStdString(p.string());
}

// WriteOnly truncates, so leftovers of an earlier run do not matter. The QFile destructor flushes
// and closes on return, which means the content is on disk before the caller uses the path.
QString makeFile(const QString& name, const QByteArray& content) {
    QString path = folder() + "/" + name;
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(content);
    return path;
}

}  // namespace

TEST(ScanFileSupport, EmptyListGivesZeroAndLogsNothing) {
    CollectLines lines;
    EXPECT_EQ(canReadScanFiles({}), 0);
    EXPECT_TRUE(lines.text.empty());
}

TEST(ScanFileSupport, RefusedFilesLogThePluginOrTheReaderReason) {
    // Only the vendor formats need a plug-in; any other refused file is logged as unreadable
    // with the reader's reason, which the caller also receives.
    const char* plugin = "this scanner format needs the vendor's plug-in";
    // Level 3 goes with the plug-in line and level 1 with the unreadable line. Upper-case and
    // lower-case suffixes are mixed on purpose of coverage: the vendor check has to accept both
    // "D.FWS" and "a.fls".
    struct Case {
        QString name;
        QByteArray content;
        int level;
        const char* line;    // after "The file '<name>"
        const char* reason;  // the reader's
        bool vendor;
    } cases[] = {
        {"D.FWS", "x", 3, "' requires the Tolvek FARO plugin to be read correctly.", plugin, true},
        {"a.fls", "x", 3, "' requires the Tolvek FARO plugin to be read correctly.", plugin, true},
        {"scan.RDBX", "x", 3, "' requires the Tolvek RIEGL plugin to be read correctly.", plugin,
         true},
        {"scan.zfs", "x", 3, "' requires the Tolvek Z+F plugin to be read correctly.", plugin,
         true},
        {"cloud.xyz", "", 1, "' cannot be read: the file is empty.", "the file is empty", false},
        {"noSuffix", "x", 1, "' cannot be read: unknown file type.", "unknown file type", false},
        {"broken.ply", "not a ply", 1, "' cannot be read: not a PLY file.", "not a PLY file",
         false},
        {"tile.laz", "LASF", 1, "' cannot be read: compressed LAS", "compressed LAS", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        const QString path = makeFile(c.name, c.content);
        // A new collector for each case keeps the text and levels of earlier cases out of the
        // checks below.
        CollectLines lines;
        QString reason;
        EXPECT_EQ(canReadScanFile(path, &reason), 0);
        // Compared as a prefix, because the reader may add detail after the words in the table.
        EXPECT_TRUE(reason.startsWith(QString::fromUtf8(c.reason))) << reason.toStdString();
        EXPECT_EQ(checkVendorScanFormat(path), c.vendor);
        // For "a.fls" this gives "The file 'a.fls' requires the Tolvek FARO plugin to be read
        // correctly."
        const std::string expected = "The file '" + c.name.toStdString() + c.line;
        EXPECT_NE(lines.text.find(expected), std::string::npos) << lines.text;
        // The two wordings exclude each other: a vendor file must not also be called unreadable,
        // and another file must not mention a plugin. The reader's own text spells it "plug-in",
        // so it would not match this search.
        EXPECT_EQ(lines.text.find(c.vendor ? "cannot be read" : "plugin"), std::string::npos)
            << lines.text;
        // Only the name: the folder is not in the line.
        EXPECT_EQ(lines.text.find(folder().toStdString()), std::string::npos) << lines.text;
        // Equality with a single element also proves that one refusal raises the level just once.
        EXPECT_EQ(lines.levels, std::vector<int>{c.level});
    }
}

TEST(ScanFileSupport, E57WithoutPointsOrWithABadChecksumIsUnreadable) {
    const std::string root = TolvTest::sharedDataDir() + "/libe57-testdata/self/";
    // The sample files come from a shared data folder; where that is absent the test is skipped
    // instead of failing.
    if (!std::filesystem::exists(root)) GTEST_SKIP() << "no shared data";
    const struct {
        const char* name;
        const char* reason;
    } cases[] = {{"ZeroPoints.e57", "no points"}, {"bad-crc.e57", "checksum"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CollectLines lines;
        QString reason;
        EXPECT_EQ(canReadScanFile(QString::fromStdString(root + c.name), &reason), 0);
        // Here the reason only has to contain the word, wherever the reader places it.
        EXPECT_TRUE(reason.contains(c.reason)) << reason.toStdString();
        EXPECT_NE(lines.text.find("The file '" + std::string(c.name) + "' cannot be read: "),
                  std::string::npos)
            << lines.text;
    }
}

TEST(ScanFileSupport, ReadableFilesCountAndLogNothing) {
    const QString xyz = makeFile("points.XYZ", "1 2 3\n4 5 6\n");
    const QString ply = makeFile("mesh.ply",
                                 "ply\nformat ascii 1.0\nelement vertex 1\nproperty float x\n"
                                 "property float y\nproperty float z\nend_header\n1 2 3\n");
    const QString fws = makeFile("other.fws", "x");
    {
        CollectLines lines;
        EXPECT_EQ(canReadScanFiles({xyz, ply}), 2);
        EXPECT_TRUE(lines.text.empty()) << lines.text;
        // Starts non-empty so that the check below proves a successful read clears the caller's
        // text, not merely leaves it alone.
        QString reason = "stale";
        EXPECT_EQ(canReadScanFile(ply, &reason), 1);
        EXPECT_TRUE(reason.isEmpty());
    }
    CollectLines lines;
    // The refused file sits in the middle: the sum is 1 + 0 + 1 = 2, so a refusal neither ends the
    // loop nor lowers the count.
    EXPECT_EQ(canReadScanFiles({xyz, fws, ply}), 2);
    EXPECT_NE(lines.text.find("The file 'other.fws' requires the Tolvek FARO plugin"),
              std::string::npos);
}

TEST(ScanFileSupport, DialogFilterAndBubbleViewFormats) {
    const QStringList ext = scanFileDialogFilter();
    // These suffixes must be present but others may be too, whereas the image formats below are
    // compared exactly, order included.
    for (const char* e : {"e57", "ptx", "pts", "xyz", "txt", "ply", "las"})
        EXPECT_TRUE(ext.contains(e)) << e;
    EXPECT_EQ(bubbleViewImageFormats(), (QStringList{"png", "jpg"}));
}

TEST(ScanFileSupport, ReaderMessagesReachTheProcessLogLineByLine) {
    CollectLines lines;
    {
        // The inner scope matters: "unfinished" is written without a newline, yet is expected as a
        // whole line once the stream has been destroyed.
        ScanLogStream stream;
        stream << "first " << 1 << '\n' << "second";
        stream.flush();  // a flush does not cut a line
        stream << " part\n";
        stream << "unfinished";
    }
    EXPECT_NE(lines.text.find("first 1\n"), std::string::npos) << lines.text;
    EXPECT_NE(lines.text.find("second part\n"), std::string::npos) << lines.text;
    EXPECT_NE(lines.text.find("unfinished\n"), std::string::npos) << lines.text;
}

TEST(ScanFileSupport, WriterMessagesReachTheProcessLogListeners) {
    // The writer is handed the program's log stream: its failure and warning lines arrive
    // at the process log's listeners, one line each, naming the file.
    CollectLines lines;
    {
        ScanLogStream stream;
        // Declared after the stream it writes to, so the writer is destroyed first and never
        // outlives its log target.
        std::unique_ptr<TolvIO::IMeshWriter> writer(
            TolvIO::CreateMeshWriter(static_cast<std::ostream*>(&stream)));
        // LAS stores coordinates as signed 32-bit integers times a scale. At 1e-6, 6000 would need
        // 6,000,000,000 steps, above the limit of 2,147,483,647.
        const double points[6] = {0, 0, 0, 6000, 0, 0};  // too wide for 1e-6 in LAS: widened
        const double scale[3] = {1e-6, 1e-6, 1e-6};
        writer->setScale({scale, 3, 1});
        // Three values for each of two points, read from the six doubles above.
        writer->setPoints({points, 3, 2});
        EXPECT_TRUE(writer->write((folder() + "/wide.las").toUtf8().constData(), ""));
        // The parent folder does not exist, so the file cannot be created and the write reports
        // false.
        EXPECT_FALSE(writer->write((folder() + "/no/such/folder/x.ply").toUtf8().constData(), ""));
    }
    EXPECT_NE(lines.text.find("wide.las' warning: coordinates reach"), std::string::npos)
        << lines.text;
    EXPECT_NE(lines.text.find("x.ply': cannot write the file"), std::string::npos) << lines.text;
    // One level 1 for the widening warning and one for the failed write: both kinds of message use
    // the same level.
    EXPECT_EQ(std::count(lines.levels.begin(), lines.levels.end(), 1), 2);
}
