/*
 * Checks the helpers that create, name, order and clone projects: version support, natural sorting
 * of scan files, one group per scan, unit lists, project clones and shortened thumbnail names. The
 * clone tests share a fixture that writes small source files and builds a document in memory. They
 * then run plan() to choose target names, cloneProject() to carry the plan out, and
 * WorkspaceXmlReader to read the result back and compare it with the document. Much of the code
 * works on real files in scratch folders, because links, permissions and name limits come from the
 * file system.
 */
#include "app/projectfiles/bubbleviewthumbnailpath.h"
#include "app/projectfiles/projectclone.h"
#include "app/projectfiles/projectcreation.h"
#include "app/projectfiles/scanfileorder.h"
#include "app/projectfiles/unitlist.h"
#include "app/scanfiles/scanfilesupport.h"
#include "app/workspace/constraint.h"
#include "app/workspace/operation.h"
#include "app/workspace/projectversion.h"
#include "app/workspace/workspacedocument.h"
#include "app/workspace/workspacexmlreader.h"
#include "tests/app/testapplication.h"
#include "tests/support/logcapture.h"
#include "tests/support/memorysettings.h"
#include "tests/support/multiscanfiles.h"
#include "tests/support/scratchfiles.h"
#include "tolvmvs/src/tolvombrin/scan/scansgroup.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using TolvOmbrin::Scan;
using TolvOmbrin::ScansGroup;

namespace {

// Takes the path's bytes as UTF-8, which is how fromStdString reads them, so non-ASCII folder
// names survive on a system with UTF-8 paths.
QString q(const fs::path& p) {
    return QString::fromStdString(p.string());
}

// Makes missing parent folders first, so tests can name deep paths directly. An existing file is
// replaced. The stream is a temporary that closes at the end of its statement, so the bytes can be
// read as soon as this returns.
void writeFile(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// ---- versions ----

TEST(ProjectVersionTest, OnlyTheKnownOldVersionIsUpgradedAndOthersAreRefused) {
    using S = ProjectVersion::Support;
    // Components compare as numbers, so 1.01, 1.1 and 1.10 are all accepted as current. The
    // upgradable version is stricter about spelling: "1.00" qualifies while "1.0" does not, so
    // numeric equality alone cannot decide it. Empty, signed, suffixed or doubly dotted texts are
    // unknown.
    const struct {
        const char* version;
        S support;
    } cases[] = {
        {"1.01", S::Current},  {"1.1", S::Current},     {"1.10", S::Current},
        {"2.00", S::Current},  {"1.00", S::Upgradable}, {"0.9", S::Unknown},
        {"0.99", S::Unknown},  {"1.0", S::Unknown},     {"", S::Unknown},
        {"1.01a", S::Unknown}, {"1..01", S::Unknown},   {"-1.01", S::Unknown},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ProjectVersion::support(QString::fromLatin1(c.version)), c.support) << c.version;
    // Numbers, not texts: "1.9" is below "1.10" (a text comparison says the opposite).
    EXPECT_LT(ProjectVersion::compare("1.9", "1.10"), 0);
    // A missing component counts as zero.
    EXPECT_EQ(ProjectVersion::compare("1", "1.00"), 0);
    // -2 marks a text that is not a version. It is also negative, so a caller that only tests for
    // "less than zero" would take an unreadable version for an older one.
    EXPECT_EQ(ProjectVersion::compare("x", "1.00"), -2);
}

// ---- order of files ----

TEST(ScanFileOrderTest, NumbersInNamesCompareByValueWhateverTheFolder) {
    // The folders are chosen to disagree with the wanted order: "/z/10.ply" must come first
    // because its name starts with a digit, although its folder sorts last.
    QStringList paths{"/b/scan10.ply", "/a/scan2.ply",   "/c/scan1.ply",
                      "/a/Scan3.ply",  "/a/scan02b.ply", "/z/10.ply"};
    ScanFileOrder::sortByFileName(paths);
    // Letter case is ignored at first, so Scan3 falls between 2 and 10. "scan2.ply" and
    // "scan02b.ply" tie on the number 2 and are decided by what follows it, '.' before 'b'.
    EXPECT_EQ(paths, QStringList({"/z/10.ply", "/c/scan1.ply", "/a/scan2.ply", "/a/scan02b.ply",
                                  "/a/Scan3.ply", "/b/scan10.ply"}));
    // Total: names differing only in case still have an order, the same both ways round.
    EXPECT_NE(ScanFileOrder::naturalLess("A.ply", "a.ply"),
              ScanFileOrder::naturalLess("a.ply", "A.ply"));
    // A name is never less than itself. Sorting algorithms need this strict ordering, and a "less
    // or equal" comparison would break them.
    EXPECT_FALSE(ScanFileOrder::naturalLess("a.ply", "a.ply"));
}

// Needs a case-sensitive file system: elsewhere the second writeFile would replace the first file,
// and both names would rightly be the same file.
TEST(ScanFileOrderTest, SameFileFollowsTheFileSystemIncludingLetterCase) {
    const fs::path dir = TolvTest::scratchFolder("samefile");
    writeFile(dir / "Scan.ply", "ply\n");
    writeFile(dir / "scan.ply", "ply\n");
    fs::create_symlink(dir / "Scan.ply", dir / "link.ply");
    EXPECT_FALSE(ScanFileOrder::sameFile(q(dir / "Scan.ply"), q(dir / "scan.ply")));
    EXPECT_TRUE(ScanFileOrder::sameFile(q(dir / "Scan.ply"), q(dir / "." / "Scan.ply")));
    EXPECT_TRUE(ScanFileOrder::sameFile(q(dir / "link.ply"), q(dir / "Scan.ply")));
    // Neither file exists, so there is no file identity to ask for and the answer has to come from
    // the paths, where letter case still counts.
    EXPECT_FALSE(ScanFileOrder::sameFile(q(dir / "gone.ply"), q(dir / "Gone.ply")));
}

// ---- groups for scan files ----

TEST(ProjectCreationTest, OneGroupPerScanInNaturalOrderOfTheFiles) {
    testApplication();
    // Stands in for the scan reader, so the made-up paths below need not exist. The counts add up
    // to 3 + 0 + 1 + 1 + 1 = 6 groups, and the file with count 0 yields none.
    const auto counter = [](const QString& path) {
        if (path.endsWith("site.e57")) return 3;
        if (path.endsWith("broken.ply")) return 0;
        return 1;
    };
    const QStringList files{"/d/scan10.ply", "/d/broken.ply", "/d/site.e57", "/d/scan2.ply",
                            "/d/scan1.ply"};
    const auto named = ProjectCreation::createGroupsForScans(files, true, counter);
    ASSERT_EQ(named.size(), 6u);
    // Group numbers run on across files in sorted order, while the scan index restarts at 0 in
    // each file: site.e57 gives groups 3 to 5 with indices 0 to 2.
    const char* expected[][3] = {
        {"Group #0", "/d/scan1.ply", "0"},  {"Group #1", "/d/scan2.ply", "0"},
        {"Group #2", "/d/scan10.ply", "0"}, {"Group #3", "/d/site.e57", "0"},
        {"Group #4", "/d/site.e57", "1"},   {"Group #5", "/d/site.e57", "2"}};
    for (size_t i = 0; i < named.size(); ++i) {
        EXPECT_EQ(named[i]->name, expected[i][0]);
        ASSERT_EQ(named[i]->scans.size(), 1u);
        const Scan& scan = *named[i]->scans[0];
        // The scan points back at its group with a raw pointer, which must name the group that
        // holds it.
        EXPECT_EQ(scan.owner, named[i].get());
        EXPECT_EQ(scan.filePath, expected[i][1]);
        EXPECT_EQ(scan.index, std::stoi(expected[i][2]));
        EXPECT_TRUE(scan.bubbleViewFilePath.empty());
    }
    // With false as the second argument the same six groups are made but their names stay empty.
    const auto unnamed = ProjectCreation::createGroupsForScans(files, false, counter);
    ASSERT_EQ(unnamed.size(), 6u);
    EXPECT_TRUE(unnamed[0]->name.empty());
}

TEST(ProjectCreationTest, EveryReadableScanOfAFileBecomesAGroupAndAnEmptyOneIsNamed) {
    // Counted by the scan reader itself: a two-scan E57 file, a three-cloud PTX file and an
    // E57 file whose middle scan has no points (left out and named in the log; its file's
    // other scans keep their numbers).
    testApplication();
    const fs::path dir = TolvTest::scratchFolder("multiscangroups");
    // Only the point count matters here; the rest of the spec keeps its defaults. A count of 0
    // makes the empty scan.
    const auto scanOf = [](int count) {
        TolvTest::ScanSpec s;
        s.count = count;
        return s;
    };
    const std::string two = (dir / "two.e57").string(), three = (dir / "three.ptx").string(),
                      hole = (dir / "hole.e57").string();
    ASSERT_TRUE(TolvTest::writeMultiScanFile(two, {scanOf(10), scanOf(20)}));
    ASSERT_TRUE(TolvTest::writeMultiScanFile(three, {scanOf(10), scanOf(20), scanOf(30)}));
    ASSERT_TRUE(TolvTest::writeMultiScanFile(hole, {scanOf(10), scanOf(0), scanOf(30)}));
    const QStringList files{QString::fromStdString(two), QString::fromStdString(three),
                            QString::fromStdString(hole)};
    // Counts the empty scan too: 2 + 3 + 3 = 8. Group creation below leaves it out and ends with
    // 7.
    EXPECT_EQ(canReadScanFiles(files), 8);

    // Must exist before the groups are created, since the message about the skipped scan is
    // written during that call.
    TolvTest::LogCapture log;
    const auto groups = ProjectCreation::createGroupsForScans(files, true);
    // Files come in name order: hole, three, two. The hole file goes from index 0 to 2, because
    // renumbering its last scan would make the group load the empty one.
    const std::pair<std::string, int> expected[] = {{hole, 0},  {hole, 2},  {three, 0},
                                                    {three, 1}, {three, 2}, {two, 0},
                                                    {two, 1}};
    ASSERT_EQ(groups.size(), std::size(expected));
    for (size_t i = 0; i < groups.size(); ++i) {
        EXPECT_EQ(groups[i]->name, "Group #" + std::to_string(i));
        ASSERT_EQ(groups[i]->scans.size(), 1u);
        EXPECT_EQ(groups[i]->scans[0]->filePath, expected[i].first);
        EXPECT_EQ(groups[i]->scans[0]->index, expected[i].second);
    }
    // The number in the message is the zero-based scan index, so #1 is the middle scan.
    EXPECT_NE(log.text().find("Scan #1 of the file 'hole.e57'"), std::string::npos)
        << log.text();
}

// For an accuracy of 0.02 the ICP thresholds run from 0.1, five times the accuracy, down to the
// accuracy itself in three steps. The multi-ICP pair has equal ends, so one step covers it.
TEST(ProjectCreationTest, AccuracyGivesTheAlignmentThresholds) {
    TolvTest::MemorySettings settings;
    ProjectCreation::applyAccuracyDefaults(settings, 0.02);
    EXPECT_DOUBLE_EQ(settings.getDouble("Application", "ICPMaxThreshold"), 0.1);
    EXPECT_DOUBLE_EQ(settings.getDouble("Application", "ICPMinThreshold"), 0.02);
    EXPECT_EQ(settings.getInt("Application", "ICPThresholdSteps"), 3);
    EXPECT_DOUBLE_EQ(settings.getDouble("Application", "MultiICPMaxThreshold"), 0.02);
    EXPECT_DOUBLE_EQ(settings.getDouble("Application", "MultiICPMinThreshold"), 0.02);
    EXPECT_EQ(settings.getInt("Application", "MultiICPThresholdSteps"), 1);
    EXPECT_DOUBLE_EQ(settings.getDouble("Drevantis", "AccuracyThreshold"), 0.1);
}

TEST(ProjectCreationTest, FilterPatternsAreSeparatedByBlanks) {
    // Qt's file dialog splits the patterns inside the parentheses at blanks: "*.e57;*.las"
    // would be one pattern matching nothing.
    EXPECT_EQ(ProjectCreation::scanFilesFilter({"e57", "las", "ptx"}),
              QStringLiteral("All supported formats (*.e57 *.las *.ptx)"));
}

TEST(ProjectCreationTest, ProjectNamesStayInsideTheChosenFolder) {
    // Only tildes at the front are removed; one at the end belongs to the name.
    EXPECT_EQ(ProjectCreation::withoutLeadingTildes("~~autosave"), QStringLiteral("autosave"));
    EXPECT_EQ(ProjectCreation::withoutLeadingTildes("~proj~"), QStringLiteral("proj~"));
    const struct {
        const char* name;
        bool accepted;
    } cases[] = {{"site 4", true},     {"a.b", true},   {"", false},    {"  ", false},
                 {"~autosave", false}, {"..", false},   {".", false},   {"../up", false},
                 {"a/b", false},       {"a\\b", false}, {"a\nb", false}};
    // An empty problem text means the name is accepted. Dots are fine inside a name, but "." and
    // ".." as a whole, and either kind of slash, are refused because they would lead out of the
    // chosen folder or into another one.
    for (const auto& c : cases)
        EXPECT_EQ(ProjectCreation::projectNameProblem(QString::fromLatin1(c.name)).isEmpty(),
                  c.accepted)
            << c.name;
}

// ---- units ----

TEST(UnitListTest, StoredListRoundTripsAndSeparatorIsRefused) {
    // Empty entries are kept so that join() gives back exactly the stored text. For the same
    // reason an empty text splits into one empty entry, not into an empty list.
    EXPECT_EQ(UnitList::split("m;;in"), QStringList({"m", "", "in"}));
    EXPECT_EQ(UnitList::join(UnitList::split("m;;in")), QStringLiteral("m;;in"));
    EXPECT_EQ(UnitList::split(""), QStringList({""}));
    // Lookup ignores letter case, and -1 means not found.
    EXPECT_EQ(UnitList::indexOf({"m", "in"}, "M"), 0);
    EXPECT_EQ(UnitList::indexOf({"m", "in"}, "mm"), -1);
    EXPECT_EQ(UnitList::normalized("  mm \t"), QStringLiteral("mm"));
    // A unit holding the separator would come back from the stored list as two units, "m" and
    // "in", so it is refused before it can be joined.
    EXPECT_FALSE(UnitList::problem("m;in").isEmpty());
    EXPECT_FALSE(UnitList::problem("").isEmpty());
    EXPECT_TRUE(UnitList::problem("ft").isEmpty());
}

// ---- clone ----

class ProjectCloneTest : public ::testing::Test {
protected:
    // Builds a project with three scans in two groups: a and b are converted and have files of the
    // same name in different folders, raw is not converted. The constraint and the operations
    // refer to these scans by pointer, so a clone has to redirect each reference to its own scans.
    void SetUp() override {
        root = TolvTest::scratchFolder("clone");
        project = root / "project";
        // A marker, not a readable project: the document is filled in memory, and this text later
        // shows that cloning left the source project file alone.
        writeFile(project / "site.xml", "<original/>");
        // Two converted scans whose files share their names, from two folders.
        writeFile(project / "Data" / "cloud.kcl", "cloud-a");
        writeFile(project / "Data" / "cloud.qbx", "bubble-a");
        writeFile(root / "elsewhere" / "cloud.kcl", "cloud-b");
        writeFile(root / "elsewhere" / "cloud.qbx", "bubble-b");
        document.setFilePath(q(project / "site.xml"));
        document.setVersion("1.01");
        document.setAccuracy(0.005);
        document.setUnitOfMeasurement("ft");
        auto g0 = std::make_shared<ScansGroup>("first");
        // The fixture keeps plain pointers and owns nothing through them; they are usable only
        // while the scans themselves are alive.
        a = g0->addScan(
            std::make_shared<Scan>(g0.get(), (project / "Data" / "cloud.kcl").string(), 0));
        a->bubbleViewFilePath = (project / "Data" / "cloud.qbx").string();
        a->transform(0, 3) = 1.5;
        // This path need not exist, because a scan without converted data is referenced by the
        // clone and not copied. Index 2 shows that the scan number is carried over.
        raw = g0->addScan(std::make_shared<Scan>(g0.get(), "/scans/raw.e57", 2));
        auto g1 = std::make_shared<ScansGroup>("second");
        b = g1->addScan(
            std::make_shared<Scan>(g1.get(), (root / "elsewhere" / "cloud.kcl").string(), 0));
        b->bubbleViewFilePath = (root / "elsewhere" / "cloud.qbx").string();
        document.insertGroup(0, g0);
        document.insertGroup(1, g1);

        auto constraint = std::make_shared<Constraint>();
        constraint->color = 0xff112233u;
        constraint->points[0].scan = a;
        constraint->points[0].position = Eigen::Vector3d(1, 2, 3);
        constraint->points[1].scan = b;
        constraint->points[1].position = Eigen::Vector3d(4, 5, 6);
        document.insertConstraint(0, constraint);
        auto split = std::make_shared<MergeSplitOperation>();
        split->scansBefore.first = {a, raw};
        split->scansBefore.second = {b};
        split->scansAfter.first = {a};
        split->scansAfter.second = {raw, b};
        auto alignment = std::make_shared<AlignmentOperation>();
        alignment->snapshots[0].scan = a;
        alignment->snapshots[1].scan = b;
        alignment->transform(1, 3) = -2.0;
        // Wrapping both operations in a batch makes the clone follow scan references one level
        // down, not only in top-level operations.
        auto batch = std::make_shared<BatchOperation>();
        batch->operations = {split, alignment};
        document.insertOperation(0, batch);
    }

    fs::path root;
    fs::path project;
    WorkspaceDocument document;
    Scan* a = nullptr;
    Scan* raw = nullptr;
    Scan* b = nullptr;
};

TEST_F(ProjectCloneTest, FilesOfOneNameGetDistinctNamesAndTheCloneReferencesItsOwnScans) {
    testApplication();
    const fs::path target = root / "target";
    fs::create_directories(target);
    const ProjectClone::Plan plan = ProjectClone::plan(document, q(target));
    // The project file comes first, then each converted scan's data file followed by its bubble
    // view, in group order. The second scan finds "cloud" taken, so both its files get " (2)" and
    // still match each other. raw.e57 is absent.
    EXPECT_EQ(plan.files(),
              QStringList({q(target / "site.xml"), q(target / "Data" / "cloud.kcl"),
                           q(target / "Data" / "cloud.qbx"), q(target / "Data" / "cloud (2).kcl"),
                           q(target / "Data" / "cloud (2).qbx")}));
    ASSERT_TRUE(ProjectClone::cloneProject(document, plan));

    EXPECT_EQ(TolvTest::readText(target / "Data" / "cloud.kcl"), "cloud-a");
    EXPECT_EQ(TolvTest::readText(target / "Data" / "cloud (2).kcl"), "cloud-b");
    EXPECT_EQ(TolvTest::readText(target / "Data" / "cloud (2).qbx"), "bubble-b");
    // Cloning must leave the source as it was: its file is unchanged, and the open document still
    // points at its own path rather than the clone's.
    EXPECT_EQ(TolvTest::readText(project / "site.xml"), "<original/>");
    EXPECT_EQ(document.filePath(), q(project / "site.xml"));

    const WorkspaceData clone = WorkspaceXmlReader::read((target / "site.xml").string());
    // The version is not carried over from the document, which has 1.01, whereas accuracy and unit
    // are.
    EXPECT_EQ(clone.version, "1.00");
    EXPECT_EQ(clone.accuracy, 0.005);
    EXPECT_EQ(clone.unitOfMeasurement, "ft");
    ASSERT_EQ(clone.groups.size(), 2u);
    EXPECT_EQ(clone.groups[0]->name, "first");
    const Scan& ca = *clone.groups[0]->scans[0];
    const Scan& craw = *clone.groups[0]->scans[1];
    const Scan& cb = *clone.groups[1]->scans[0];
    EXPECT_EQ(ca.filePath, (target / "Data" / "cloud.kcl").string());
    EXPECT_EQ(ca.bubbleViewFilePath, (target / "Data" / "cloud.qbx").string());
    EXPECT_EQ(ca.transform(0, 3), 1.5);
    EXPECT_EQ(craw.filePath, "/scans/raw.e57");  // unconverted: not copied
    EXPECT_EQ(craw.index, 2);
    EXPECT_EQ(cb.filePath, (target / "Data" / "cloud (2).kcl").string());

    ASSERT_EQ(clone.constraints.size(), 1u);
    EXPECT_EQ(clone.constraints[0]->color, 0xff112233u);
    // Compares addresses, not contents: the constraint must point at the very scan objects held by
    // the clone's groups.
    EXPECT_EQ(clone.constraints[0]->points[0].scan, &ca);
    EXPECT_EQ(clone.constraints[0]->points[1].scan, &cb);
    EXPECT_EQ(clone.constraints[0]->points[1].position, Eigen::Vector3d(4, 5, 6));
    ASSERT_EQ(clone.operations.size(), 1u);
    // The casts are unchecked and rely on the operations being read back in the order SetUp put
    // them in: the split first, then the alignment.
    const auto& batch = static_cast<const BatchOperation&>(*clone.operations[0]);
    ASSERT_EQ(batch.operations.size(), 2u);
    const auto& split = static_cast<const MergeSplitOperation&>(*batch.operations[0]);
    // ScanSet holds pointers to non-const scans, so const is cast away just to build the expected
    // sets; nothing is changed through them.
    Scan* pa = const_cast<Scan*>(&ca);
    Scan* praw = const_cast<Scan*>(&craw);
    Scan* pb = const_cast<Scan*>(&cb);
    EXPECT_EQ(split.scansBefore.first, ScanSet({pa, praw}));
    EXPECT_EQ(split.scansBefore.second, ScanSet({pb}));
    EXPECT_EQ(split.scansAfter.first, ScanSet({pa}));
    EXPECT_EQ(split.scansAfter.second, ScanSet({praw, pb}));
    const auto& alignment = static_cast<const AlignmentOperation&>(*batch.operations[1]);
    EXPECT_EQ(alignment.snapshots[0].scan, pa);
    EXPECT_EQ(alignment.snapshots[1].scan, pb);
    EXPECT_EQ(alignment.transform(1, 3), -2.0);
}

TEST_F(ProjectCloneTest, TheProjectsOwnFolderIsRefusedAndNoFileIsCopiedOntoItself) {
    testApplication();
    // An empty text means the folder may be used. The same folder must be recognised when spelled
    // with "." or reached through a link, so comparing path texts would not do. A folder this test
    // has not created is acceptable.
    EXPECT_FALSE(ProjectClone::targetProblem(document, q(project)).isEmpty());
    EXPECT_FALSE(ProjectClone::targetProblem(document, q(project / ".")).isEmpty());
    fs::create_directory_symlink(project, root / "alias");
    EXPECT_FALSE(ProjectClone::targetProblem(document, q(root / "alias")).isEmpty());
    EXPECT_TRUE(ProjectClone::targetProblem(document, q(root / "target")).isEmpty());

    // A folder already holding one of the sources: that file stays where it is, and the
    // other file of that name does not overwrite it.
    const fs::path target = root / "t2";
    writeFile(target / "Data" / "cloud.kcl", "cloud-b-in-place");
    // Now b's data already lies where the clone would put it. Although a comes first in the
    // document, it may not claim "cloud.kcl": that name is held by a source, so a becomes "cloud
    // (2).kcl" and b stays put.
    b->filePath = (target / "Data" / "cloud.kcl").string();
    const ProjectClone::Plan inPlace = ProjectClone::plan(document, q(target));
    for (const auto& copy : inPlace.copies)
        EXPECT_FALSE(ScanFileOrder::sameFile(copy.source, copy.target))
            << copy.source.toStdString();
    ASSERT_TRUE(ProjectClone::cloneProject(document, inPlace));
    EXPECT_EQ(TolvTest::readText(target / "Data" / "cloud.kcl"), "cloud-b-in-place");
    EXPECT_EQ(TolvTest::readText(target / "Data" / "cloud (2).kcl"), "cloud-a");
    const WorkspaceData clone = WorkspaceXmlReader::read((target / "site.xml").string());
    EXPECT_EQ(clone.groups[1]->scans[0]->filePath, (target / "Data" / "cloud.kcl").string());
    EXPECT_EQ(clone.groups[0]->scans[0]->filePath, (target / "Data" / "cloud (2).kcl").string());
}

TEST_F(ProjectCloneTest, CopyFailureIsLoggedAndWritesNoProjectFile) {
    testApplication();
    // Takes away b's source, so the plan can still be made but carrying it out fails.
    fs::remove(root / "elsewhere" / "cloud.kcl");
    const fs::path target = root / "target";
    TolvTest::LogCapture log;
    EXPECT_FALSE(ProjectClone::cloneProject(document, ProjectClone::plan(document, q(target))));
    // Without a project file, a partly filled folder cannot be mistaken for a finished clone.
    EXPECT_FALSE(fs::exists(target / "site.xml"));
    // Looks for the message naming the missing source, so that a failure for some other reason
    // does not pass the test.
    bool named = false;
    for (const auto& line : log.lines())
        named = named || line.message().find("Unable to clone '" +
                                             (root / "elsewhere" / "cloud.kcl").string() + "'.") !=
                             std::string::npos;
    EXPECT_TRUE(named);
}

// The clone's files are the user's like any other (the umask decides who may read them),
// and the names the clone gives in its Data folder are never written through a link.
TEST_F(ProjectCloneTest, ClonedFilesFollowTheUmaskAndNeverGoThroughALink) {
    testApplication();
    // Mask 002 must give mode 0664 and mask 077 mode 0600. Each mask gets its own folder, since
    // files left from the first round would keep their old permissions.
    for (const mode_t mask : {mode_t(002), mode_t(077)}) {
        SCOPED_TRACE(mask);
        const fs::path target = root / ("target" + std::to_string(mask));
        fs::create_directories(target);
        // The umask belongs to the whole process. The result is kept in a variable and the old
        // mask put back before the assertion, because a failing ASSERT leaves the test at once and
        // later tests would inherit the mask.
        const mode_t old = ::umask(mask);
        const bool cloned =
            ProjectClone::cloneProject(document, ProjectClone::plan(document, q(target)));
        ::umask(old);
        ASSERT_TRUE(cloned);
        for (const fs::path& file :
             {target / "site.xml", target / "Data" / "cloud.kcl", target / "Data" / "cloud.qbx",
              target / "Data" / "cloud (2).kcl", target / "Data" / "cloud (2).qbx"})
            EXPECT_EQ(fs::status(file).permissions(), fs::perms(0666 & ~mask)) << file;
    }

    const fs::path target = root / "linked";
    writeFile(root / "outside.txt", "not the clone's");
    fs::create_directories(target / "Data");
    // The link sits on the name the plan gives to b's data file. Its relative target is resolved
    // from the Data folder, so two levels up is root, where outside.txt lies.
    fs::create_symlink("../../outside.txt", target / "Data" / "cloud (2).kcl");
    TolvTest::LogCapture log;
    EXPECT_FALSE(ProjectClone::cloneProject(document, ProjectClone::plan(document, q(target))));
    // The clone must fail without writing to the link's target, replacing the link or leaving a
    // project file behind.
    EXPECT_EQ(TolvTest::readText(root / "outside.txt"), "not the clone's");
    EXPECT_TRUE(fs::is_symlink(target / "Data" / "cloud (2).kcl"));
    EXPECT_FALSE(fs::exists(target / "site.xml"));
    EXPECT_NE(log.text().find("symbolic link"), std::string::npos) << log.text();
}

TEST_F(ProjectCloneTest, ProjectWithoutConvertedScansClonesIntoOneFile) {
    testApplication();
    // Removes b with its group and then a, which leaves only the unconverted scan and so nothing
    // to copy.
    document.removeGroup(1);
    document.removeScan(0, 0);
    const fs::path target = root / "target";
    fs::create_directories(target);
    const ProjectClone::Plan plan = ProjectClone::plan(document, q(target));
    EXPECT_TRUE(plan.copies.empty());
    ASSERT_TRUE(ProjectClone::cloneProject(document, plan));
    EXPECT_TRUE(fs::exists(target / "site.xml"));
    // The Data folder is made only when there is something to put in it.
    EXPECT_FALSE(fs::exists(target / "Data"));
}

// ---- thumbnail names ----

// A bubble view whose name nearly fills the file system's limit (here in a folder of
// non-ASCII names): "<name>_thumbnail.qbx" would be too long to create, so a shorter name is
// derived, cut on a character boundary, the same every time and told apart from other cut
// names by a hash; the log says so once.
TEST(BubbleViewThumbnailPath, NamesTooLongForTheFileSystemAreShortened) {
    const std::filesystem::path folder = TolvTest::scratchFolder("thumbnailnames/Ünïcødé");
    // Asks for the limit of this very folder, since it varies between file systems. pathconf
    // returns -1 when it has no answer, which the next check catches as well.
    const long limit = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    ASSERT_GT(limit, 40);
    // With a limit of 255 the loop stops at 240 bytes. Adding "_0.qbx" gives 246, which still
    // fits, but the 14 bytes of "_thumbnail.qbx" on top make 260, which does not.
    std::string name;
    while (name.size() + 2 + 6 <= size_t(limit) - 8) name += "\xc3\xa9";  // "é", two bytes
    const std::string first = (folder / (name + "_0.qbx")).string();
    const std::string second = (folder / (name + "_1.qbx")).string();
    ASSERT_LE(first.size() - folder.string().size() - 1, size_t(limit));

    TolvTest::LogCapture log;
    const std::string thumbnail = bubbleViewThumbnailPath(first);
    const std::string thumbnailName = std::filesystem::path(thumbnail).filename().string();
    EXPECT_EQ(std::filesystem::path(thumbnail).parent_path(), folder);
    EXPECT_LE(thumbnailName.size(), size_t(limit));
    // 14 is the length of "_thumbnail.qbx": the ending must survive the cut whole, and only the
    // part before it is shortened.
    EXPECT_EQ(thumbnailName.substr(thumbnailName.size() - 14), "_thumbnail.qbx");
    // The first ten bytes, five two-byte characters, stay readable from the original name.
    EXPECT_EQ(thumbnailName.compare(0, 10, name, 0, 10), 0);
    // Decoding replaces a broken UTF-8 sequence with a substitute character, so a name cut in the
    // middle of an "é" would not come back with the same bytes.
    EXPECT_TRUE(QString::fromUtf8(thumbnailName.c_str()).toUtf8().toStdString() == thumbnailName)
        << "cut inside a character";
    // Asking again must give the same name, or an existing thumbnail would not be found. It also
    // has to come before the log check below, which shows that the second request added no further
    // message.
    EXPECT_EQ(bubbleViewThumbnailPath(first), thumbnail);
    // The two names differ only in the digit near their end, which the cut removes, so the hash
    // has to cover the uncut name.
    EXPECT_NE(bubbleViewThumbnailPath(second), thumbnail);
    EXPECT_EQ(log.count(1, "The thumbnail of '" + first + "' is kept as '" + thumbnail + "'"), 1)
        << log.text();

    // The file can be made, where the full name could not.
    errno = 0;
    EXPECT_TRUE(std::ofstream(thumbnail).good()) << std::strerror(errno);
    // The folder exists and the shorter name could be created in it, so it is the length of the
    // name that makes this one fail.
    EXPECT_FALSE(std::ofstream(first + "_thumbnail.qbx").good());
}

}  // namespace
