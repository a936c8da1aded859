/*
 * Tests the workspace document as a store that signals its changes and as a project file that is
 * loaded, saved and autosaved. The first tests check which calls emit signals and in what order,
 * using QSignalSpy for single signals and SignalLog for sequences. The later ones make files bad
 * or writes fail, and then check that the document and the files on disk are still what they were.
 * Write failures come from a process-wide hook in AtomicFileWriter, which the fixture clears after
 * each test.
 */
#include "app/workspace/atomicfilewriter.h"
#include "app/workspace/parsingerror.h"
#include "app/workspace/workspacedocument.h"
#include "app/workspace/workspacexmlwriter.h"
#include "tests/support/fifo.h"
#include "tests/support/logcapture.h"
#include "tests/app/sampleproject.h"
#include "tests/app/signallog.h"
#include "tests/app/testapplication.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

using TolvTest::LogCapture;

namespace {

using Transform = TolvOmbrin::Scan::Transform;

// NaN compares unequal even to itself, so setters that look for a change by comparison see one
// every time.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// A file that cannot be opened gives the marker "<missing>", which keeps it apart from an empty
// file in comparisons.
QByteArray fileBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

class WorkspaceDocumentTest : public ::testing::Test {
protected:
    void SetUp() override { testApplication(); }
    // The hook is static, so one left set would make writes fail in the tests that follow.
    // Clearing it here also covers a test that stops early at a failed ASSERT.
    void TearDown() override { AtomicFileWriter::setFailureInjection(nullptr); }

    // Loads the sample project into doc through a file.
    void loadSample(WorkspaceDocument& doc, const char* name = "sample.xml") {
        // Going through a real file gives the document a file path as well as content. Autosave
        // needs that path, since it writes into the same folder.
        const QString p = dir.filePath(name);
        WorkspaceXmlWriter::write(makeSampleProject("1.01"), p.toStdString());
        doc.load(p);
    }

    // GoogleTest builds a new fixture for every test, so each one starts with an empty folder,
    // which is deleted with the fixture.
    QTemporaryDir dir;
};

// Returns the message of a std::out_of_range, or "no exception" if the call went through; any
// other exception type escapes and fails the test.
std::string expectedThrow(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::out_of_range& e) {
        return e.what();
    }
    return "no exception";
}

TEST_F(WorkspaceDocumentTest, StoresAndSignalsOnlyChanges) {
    WorkspaceDocument doc;
    QSignalSpy accuracy(&doc, &WorkspaceDocument::accuracyChanged);
    doc.setAccuracy(0.0);
    // -0.0 equals 0.0 in a comparison, so the change of sign alone is not reported.
    doc.setAccuracy(-0.0);
    EXPECT_EQ(accuracy.count(), 0);
    doc.setAccuracy(kNaN);
    doc.setAccuracy(kNaN);
    EXPECT_EQ(accuracy.count(), 2);  // a NaN is always a change
    doc.setAccuracy(0.5);
    doc.setAccuracy(0.5);
    EXPECT_EQ(accuracy.count(), 3);

    QSignalSpy version(&doc, &WorkspaceDocument::versionChanged);
    // A new document already has version "1.00", so this sets what is there and emits nothing.
    doc.setVersion("1.00");
    EXPECT_EQ(version.count(), 0);
    doc.setVersion("1.01");
    doc.resetVersion();
    EXPECT_EQ(version.count(), 2);
    EXPECT_EQ(doc.version(), "1.00");

    auto group = std::make_shared<TolvOmbrin::ScansGroup>("G");
    group->addScan(std::make_shared<TolvOmbrin::Scan>(nullptr, "a.kcl", 1));
    doc.insertGroup(0, group);
    QSignalSpy transform(&doc, &WorkspaceDocument::scanTransformChanged);
    doc.setScanTransform(0, 0, Transform::Identity());
    EXPECT_EQ(transform.count(), 0);
    Transform withNaN = Transform::Identity();
    // One NaN entry is enough to make the whole matrix unequal to itself, so setting it twice
    // gives two signals.
    withNaN(0, 3) = kNaN;
    doc.setScanTransform(0, 0, withNaN);
    doc.setScanTransform(0, 0, withNaN);
    EXPECT_EQ(transform.count(), 2);

    QSignalSpy name(&doc, &WorkspaceDocument::groupNameChanged);
    doc.setGroupName(0, "G");
    doc.setGroupName(0, QString::fromUtf8("Gr\xc3\xbc"));
    ASSERT_EQ(name.count(), 1);
    // The group stores its name as UTF-8 bytes, while the document's setter takes a QString; the
    // two bytes of the u-umlaut must survive the conversion.
    EXPECT_EQ(group->name, "Gr\xc3\xbc");

    QSignalSpy box(&doc, &WorkspaceDocument::scanSmartBoundingBoxChanged);
    TolvOmbrin::Scan::BoundingBox b = group->scans[0]->smartBoundingBox;
    doc.setScanSmartBoundingBox(0, 0, b);
    // A difference in one component counts as a change; the unchanged box set just before did not
    // emit.
    b.size[1] = 2.0;
    doc.setScanSmartBoundingBox(0, 0, b);
    EXPECT_EQ(box.count(), 1);
}

TEST_F(WorkspaceDocumentTest, BadIndexesThrowBeforeAnyChange) {
    WorkspaceDocument doc;
    auto group = std::make_shared<TolvOmbrin::ScansGroup>("G");
    group->addScan(std::make_shared<TolvOmbrin::Scan>(nullptr, "a.kcl", 1));
    doc.insertGroup(0, group);
    doc.insertConstraint(0, std::make_shared<Constraint>());
    // Attached after the setup, so that an empty log means that none of the failing calls below
    // got as far as a signal.
    SignalLog log(doc);

    const std::string vector = "invalid vector<T> subscript";
    const std::string array = "invalid array<T, N> subscript";
    EXPECT_EQ(expectedThrow([&] { doc.setScanFilePath(0, 1, "x"); }), vector);
    EXPECT_EQ(expectedThrow([&] { doc.setScanFilePath(1, 0, "x"); }), vector);
    EXPECT_EQ(expectedThrow([&] { doc.setScanIndex(0, -1, 3); }), vector);
    EXPECT_EQ(expectedThrow([&] { doc.group(1); }), vector);
    EXPECT_EQ(expectedThrow([&] { doc.removeGroup(-1); }), vector);
    // An insertion may go one place past the last element. With one group, 0 and 1 would be valid
    // and 2 is the first bad index; the same holds for the scan insertion below.
    EXPECT_EQ(expectedThrow([&] { doc.insertGroup(2, group); }), vector);
    EXPECT_EQ(expectedThrow([&] { doc.insertScan(0, 2, nullptr); }), vector);
    EXPECT_EQ(expectedThrow([&] { doc.removeScan(0, 1); }), vector);
    EXPECT_EQ(expectedThrow([&] { doc.removeConstraint(1); }), vector);
    EXPECT_EQ(expectedThrow([&] { doc.removeOperation(0); }), vector);
    EXPECT_EQ(expectedThrow([&] { doc.applyTransformToGroup(3, Transform::Identity()); }), vector);
    // Constraint 0 exists, so it is the role that is out of range, and the message is the one for
    // arrays.
    EXPECT_EQ(expectedThrow([&] {
                  doc.setConstraintPointScan(0, static_cast<RegistrationRole>(2), nullptr);
              }),
              array);
    EXPECT_EQ(expectedThrow([&] {
                  doc.setConstraintPointPosition(0, static_cast<RegistrationRole>(-1),
                                                 Eigen::Vector3d::Zero());
              }),
              array);
    EXPECT_TRUE(log.entries.isEmpty()) << log.entries.join(" ").toStdString();
    EXPECT_EQ(group->scans.size(), 1u);
    EXPECT_EQ(group->scans[0]->filePath, "a.kcl");

    // The same scan as before emits nothing; role MOVING is independent of FIXED.
    doc.setConstraintPointScan(0, RegistrationRole::FIXED, nullptr);
    // The points of a new constraint have no scan, so setting null changes nothing.
    EXPECT_TRUE(log.entries.isEmpty());
    doc.setConstraintPointScan(0, RegistrationRole::MOVING, group->scans[0].get());
    EXPECT_EQ(log.entries, QStringList({"constraintPointScanAboutToBeChanged(0,1)",
                                        "constraintPointScanChanged(0,1)"}));
}

TEST_F(WorkspaceDocumentTest, TransformNearIdentityDoesNothing) {
    WorkspaceDocument doc;
    auto group = std::make_shared<TolvOmbrin::ScansGroup>("G");
    for (int i = 0; i < 2; ++i)
        group->addScan(std::make_shared<TolvOmbrin::Scan>(nullptr, "a.kcl", i));
    // Written straight into the scan before the group joins the document, so no signal is
    // involved. The 5.0 shows later whether other entries are left alone.
    group->scans[1]->transform(0, 3) = 5.0;
    doc.insertGroup(0, group);
    doc.insertGroup(1, std::make_shared<TolvOmbrin::ScansGroup>("Empty"));
    SignalLog log(doc);

    Transform t = Transform::Identity();
    // The limit lies between 1e-13, which is ignored, and 1e-11, which is applied. Shift and scale
    // are tried separately, because both count as a deviation from the identity.
    t(1, 3) = 1e-13;
    doc.applyTransformToGroup(0, t);
    t(1, 3) = 0.0;
    t(0, 0) = 1.0 + 1e-13;
    doc.applyTransformToGroup(0, t);
    EXPECT_TRUE(log.entries.isEmpty());

    t = Transform::Identity();
    t(1, 3) = 1e-11;
    doc.applyTransformToGroup(0, t);
    // Each scan reports its own change first, and the group reports once at the end, when all its
    // scans are up to date.
    EXPECT_EQ(log.entries, QStringList({"scanTransformChanged(0,0)", "scanTransformChanged(0,1)",
                                        "transformAppliedToGroup(0)"}));
    // Scan 1 had y = 0, so it now has exactly the tiny shift, and its x of 5 is unchanged.
    EXPECT_EQ(group->scans[1]->transform(1, 3), 1e-11);
    EXPECT_EQ(group->scans[1]->transform(0, 3), 5.0);
    EXPECT_EQ(group->scans[1]->transform.row(3), Eigen::RowVector4d(0, 0, 0, 1));

    log.clear();
    doc.applyTransformToGroup(1, t);  // a group without scans still reports the transform
    EXPECT_EQ(log.entries, QStringList({"transformAppliedToGroup(1)"}));
}

TEST_F(WorkspaceDocumentTest, SignalOrderOfRemovalsClearAndLoad) {
    WorkspaceDocument doc;
    SignalLog log(doc);
    doc.clear();
    EXPECT_TRUE(log.entries.isEmpty());  // nothing differs from a cleared document

    for (int i = 0; i < 3; ++i) doc.insertGroup(i, std::make_shared<TolvOmbrin::ScansGroup>("G"));
    log.clear();
    // Groups are removed from the last to the first, so the index in each signal is valid and no
    // remaining group has to move down.
    doc.resetGroups();
    EXPECT_EQ(log.entries, QStringList({"groupAboutToBeRemoved(2)", "groupRemoved(2)",
                                        "groupAboutToBeRemoved(1)", "groupRemoved(1)",
                                        "groupAboutToBeRemoved(0)", "groupRemoved(0)"}));

    const QString p = dir.filePath("sample.xml");
    WorkspaceXmlWriter::write(makeSampleProject("1.01"), p.toStdString());
    log.clear();
    EXPECT_TRUE(doc.load(p));
    // The plain values come first, then groups, constraints and operations. Constraints can refer
    // to scans, so the groups have to be there before them. Groups arrive complete, which is why
    // their scans have no entries of their own.
    const QStringList loadSignals = {"versionChanged(1.01)",
                                     "filePathChanged(" + p + ")",
                                     "accuracyChanged(0.30000000000000004)",
                                     QString::fromUtf8("unitOfMeasurementChanged(m\xc3\xa8tre)"),
                                     "groupAboutToBeInserted(0)",
                                     "groupInserted(0)",
                                     "groupAboutToBeInserted(1)",
                                     "groupInserted(1)",
                                     "groupAboutToBeInserted(2)",
                                     "groupInserted(2)",
                                     "constraintInserted(0)",
                                     "constraintInserted(1)",
                                     "operationInserted(0)",
                                     "operationInserted(1)",
                                     "operationInserted(2)"};
    EXPECT_EQ(log.entries, loadSignals);

    log.clear();
    doc.removeOperation(2);
    // For an operation the announcement is the only signal, unlike groups and constraints, which
    // also report the finished removal.
    EXPECT_EQ(log.entries, QStringList({"operationAboutToBeRemoved(2)"}));

    log.clear();
    doc.clear();
    // Clearing runs in the opposite direction to loading: operations, constraints, groups, then
    // the plain values with the path last. Constraint points hold plain pointers to scans, so the
    // constraints have to go before the groups that own those scans.
    EXPECT_EQ(
        log.entries,
        QStringList({"operationAboutToBeRemoved(1)", "operationAboutToBeRemoved(0)",
                     "constraintAboutToBeRemoved(1)", "constraintRemoved(1)",
                     "constraintAboutToBeRemoved(0)", "constraintRemoved(0)",
                     "groupAboutToBeRemoved(2)", "groupRemoved(2)", "groupAboutToBeRemoved(1)",
                     "groupRemoved(1)", "groupAboutToBeRemoved(0)", "groupRemoved(0)",
                     "unitOfMeasurementChanged()", "accuracyChanged(0)", "versionChanged(1.00)",
                     "filePathChanged()"}));
}

TEST_F(WorkspaceDocumentTest, FailedLoadLeavesDocumentUntouched) {
    WorkspaceDocument doc;
    loadSample(doc);
    // The document written out as text serves as a snapshot, so one comparison covers the whole
    // project.
    const QString before = QString::fromStdString(WorkspaceXmlWriter::toText(doc.data()));
    const QString path = doc.filePath();

    const char* ws = "<Workspace version=\"1.01\" accuracy=\"1\" unitOfMeasurement=\"m\">";
    // The texts fail at different depths: a tag that is cut off, a root without unitOfMeasurement,
    // a constraint point naming scan 5 where there are no groups, an operation of type 7, a scan
    // id too long for a 64-bit integer, and an id that is only a minus sign. Several are
    // well-formed XML, so they are rejected by their content.
    const std::string bad[] = {
        "<Workspace version=\"1.01\" accuracy=\"1\"",
        "<Workspace version=\"1.01\" accuracy=\"1\"/>",
        std::string(ws) +
            "<Constraints><Constraint color=\"1\"><Point scanId=\"5\" "
            "position0=\"0\" position1=\"0\" position2=\"0\"/></Constraint>"
            "</Constraints></Workspace>",
        std::string(ws) + "<Operations><Operation type=\"7\"/></Operations></Workspace>",
        std::string(ws) +
            "<Groups><Group name=\"G\"><Scan id=\"99999999999999999999999\"/>"
            "</Group></Groups></Workspace>",
        std::string(ws) + "<Groups><Group name=\"G\"><Scan id=\"-\"/></Group></Groups></Workspace>",
    };
    SignalLog log(doc);
    for (const auto& text : bad) {
        SCOPED_TRACE(text);
        const QString p = dir.filePath("bad.xml");
        QFile f(p);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text.data(), static_cast<qint64>(text.size()));
        // Closing flushes the text to disk; load() opens the file by itself and could otherwise
        // read it incomplete.
        f.close();
        // Only the base class is required here, while the missing file further down must give a
        // ParsingError.
        EXPECT_THROW(doc.load(p), std::exception);
        // load() must finish reading before it touches the document, since a signal sent early
        // could not be taken back.
        EXPECT_TRUE(log.entries.isEmpty());
        EXPECT_EQ(QString::fromStdString(WorkspaceXmlWriter::toText(doc.data())), before);
        EXPECT_EQ(doc.filePath(), path);
    }
    EXPECT_THROW(doc.load(dir.filePath("missing.xml")), ParsingError);
    EXPECT_TRUE(log.entries.isEmpty());
}

TEST_F(WorkspaceDocumentTest, FailedSaveKeepsPreviousFile) {
    WorkspaceDocument doc;
    loadSample(doc);
    const QString target = dir.filePath("project.xml");
    ASSERT_TRUE(doc.save(target));
    EXPECT_EQ(doc.filePath(), target);
    const QByteArray saved = fileBytes(target);

    // Makes the content differ from the saved file, so that a write that got through would show in
    // the bytes.
    doc.setAccuracy(12.5);
    // Returning true for every path makes each write fail until the hook is cleared.
    AtomicFileWriter::setFailureInjection([](const QString&) { return true; });
    QSignalSpy path(&doc, &WorkspaceDocument::filePathChanged);
    EXPECT_THROW(doc.save(dir.filePath("other.xml")), ParsingError);
    EXPECT_THROW(doc.save(target), ParsingError);
    EXPECT_EQ(fileBytes(target), saved);
    EXPECT_FALSE(QFile::exists(dir.filePath("other.xml")));
    // A failed save under a new name must not move the document to that name, or the next plain
    // save would go to the wrong file.
    EXPECT_EQ(doc.filePath(), target);
    EXPECT_EQ(path.count(), 0);
    // The two files are sample.xml and project.xml. Hidden entries are listed too, so a temporary
    // file with a leading dot would be counted.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 2);  // no leftovers

    AtomicFileWriter::setFailureInjection(nullptr);
    // The hook is off, so this is a genuine failure: save() does not create missing folders.
    EXPECT_THROW(doc.save(dir.filePath("no/such/folder/p.xml")), ParsingError);
    EXPECT_TRUE(doc.save(target));
    // The same save now succeeds and stores the accuracy of 12.5, which shows that the failures
    // left nothing blocked.
    EXPECT_NE(fileBytes(target), saved);
}

TEST_F(WorkspaceDocumentTest, AutosaveNeverLosesThePreviousCopy) {
    WorkspaceDocument doc;
    EXPECT_FALSE(doc.autosave());  // never saved: no folder to write to
    // The name is relative, so this looks in the current directory, where a document without a
    // path might otherwise have put its file.
    EXPECT_FALSE(QFile::exists("~autosave.xml"));
    loadSample(doc, "project.xml");
    const QString autosavePath = dir.filePath("~autosave.xml");
    const QString backupPath = dir.filePath("~autosave-backup.xml");

    QSignalSpy any(&doc, &WorkspaceDocument::filePathChanged);
    ASSERT_TRUE(doc.autosave());
    EXPECT_TRUE(QFile::exists(autosavePath));
    // The backup exists only while an autosave is being replaced, and a successful one leaves none
    // behind.
    EXPECT_FALSE(QFile::exists(backupPath));
    // An autosave is a side copy: the document keeps its own path and does not announce a new one.
    EXPECT_EQ(any.count(), 0);
    EXPECT_EQ(doc.filePath(), dir.filePath("project.xml"));
    const QByteArray first = fileBytes(autosavePath);

    // A failing write of the new autosave leaves the previous one byte for byte.
    doc.setAccuracy(99.0);
    // Only the autosave file itself fails here; writing the backup still works, so the failure
    // comes after the old copy has been secured.
    AtomicFileWriter::setFailureInjection([&](const QString& p) { return p == autosavePath; });
    {
        LogCapture log;
        EXPECT_FALSE(doc.autosave());
        // autosave() reports failure by its return value and one log message naming the file, not
        // by an exception as save() does.
        EXPECT_EQ(log.count(2, "~autosave.xml"), 1);
    }
    EXPECT_EQ(fileBytes(autosavePath), first);

    // So does a failing copy to the backup.
    QFile::remove(backupPath);
    AtomicFileWriter::setFailureInjection([&](const QString& p) { return p == backupPath; });
    // Without a backup the old autosave must not be overwritten, so the attempt ends before the
    // new content is written.
    EXPECT_FALSE(doc.autosave());
    EXPECT_EQ(fileBytes(autosavePath), first);
    EXPECT_FALSE(QFile::exists(backupPath));

    AtomicFileWriter::setFailureInjection(nullptr);
    ASSERT_TRUE(doc.autosave());
    EXPECT_NE(fileBytes(autosavePath), first);
    EXPECT_FALSE(QFile::exists(backupPath));
    WorkspaceDocument reread;
    reread.load(autosavePath);
    // The new autosave is a complete project that loads by itself and holds the edit made since
    // the last one.
    EXPECT_EQ(reread.accuracy(), 99.0);
}

TEST_F(WorkspaceDocumentTest, AutosaveRestoresALeftoverBackupOnlyWhenNothingNewer) {
    WorkspaceDocument doc;
    loadSample(doc, "project.xml");
    const QString autosavePath = dir.filePath("~autosave.xml");
    const QString backupPath = dir.filePath("~autosave-backup.xml");
    QFile backup(backupPath);
    ASSERT_TRUE(backup.open(QIODevice::WriteOnly));
    // Sets up the state after an interrupted autosave: a backup is there, but no "~autosave.xml".
    // The text need not be a valid project, as it is only moved, not parsed.
    backup.write("older");
    backup.close();

    AtomicFileWriter::setFailureInjection([](const QString&) { return true; });
    EXPECT_FALSE(doc.autosave());
    // The restore works even though every write is made to fail, so the only remaining copy is not
    // lost.
    EXPECT_EQ(fileBytes(autosavePath), QByteArray("older"));  // the backup came back
    EXPECT_FALSE(QFile::exists(backupPath));

    AtomicFileWriter::setFailureInjection(nullptr);
    ASSERT_TRUE(doc.autosave());
    const QByteArray good = fileBytes(autosavePath);
    // A stale backup does not replace a newer autosave when writing fails.
    ASSERT_TRUE(backup.open(QIODevice::WriteOnly));
    // Opening with WriteOnly creates the file anew, now beside an autosave that is more recent.
    backup.write("stale");
    backup.close();
    AtomicFileWriter::setFailureInjection([](const QString&) { return true; });
    EXPECT_FALSE(doc.autosave());
    // An existing autosave wins over the backup, so "stale" must not appear in it.
    EXPECT_EQ(fileBytes(autosavePath), good);
}

// The autosave names are the program's own: a link there (which a project folder received
// from someone else may hold) is never written through, and a FIFO never blocks the window.
TEST_F(WorkspaceDocumentTest, AutosaveRefusesLinksAndSpecialFilesAtItsNames) {
    const QDir project(dir.filePath("project"));
    ASSERT_TRUE(QDir().mkpath(project.path()));
    const QString notes = dir.filePath("notes.txt");
    enum Kind { Link, Fifo, Folder };
    const struct {
        const char* name;  // which of the two names holds the entry
        Kind kind;
        // Set for the cases at the backup name: a backup is made only if there is an earlier
        // autosave to copy, so without one that name would not be used.
        bool previousAutosave;  // a regular "~autosave.xml" sits beside it
    } cases[] = {
        {"~autosave.xml", Link, false},   {"~autosave-backup.xml", Link, true},
        {"~autosave.xml", Fifo, false},   {"~autosave-backup.xml", Fifo, true},
        {"~autosave.xml", Folder, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " kind " + std::to_string(int(c.kind)));
        // Empties the project folder between cases. QDir::System is needed to list FIFOs and
        // broken links. remove() deletes a link and not its target, and it fails on a folder,
        // which rmdir() then takes.
        for (const QString& name : project.entryList(QDir::AllEntries | QDir::NoDotAndDotDot |
                                                     QDir::Hidden | QDir::System))
            if (!QFile::remove(project.filePath(name))) project.rmdir(name);
        QFile::remove(notes);
        {
            QFile file(notes);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            // This file lies outside the project folder and is the target of the link, so any
            // write that follows the link changes its text.
            file.write("the user's notes");
        }
        WorkspaceDocument doc;
        // The project is loaded from the folder under test, because autosave puts its two files
        // beside the project file.
        loadSample(doc, "project/project.xml");
        const QString entry = project.filePath(c.name);
        if (c.previousAutosave) {
            QFile previous(project.filePath("~autosave.xml"));
            ASSERT_TRUE(previous.open(QIODevice::WriteOnly));
            previous.write("previous");
        }
        switch (c.kind) {
            case Link:
                // The target is relative to the folder of the link, so "../notes.txt" leads to the
                // notes one level up.
                ASSERT_TRUE(QFile::link("../notes.txt", entry));
                break;
            case Fifo:
                ASSERT_TRUE(TolvTest::makeFifo(entry.toStdString()));
                break;
            case Folder:
                ASSERT_TRUE(project.mkdir(c.name));
                break;
        }
        LogCapture log;
        // Starts as true, so the check for false passes only if autosave() really ran and refused.
        bool saved = true;
        // Opening a FIFO waits until the other end is opened too, which never happens here. The
        // call is therefore run under a time check and not directly.
        EXPECT_TRUE(
            TolvTest::finishesPromptly([&] { saved = doc.autosave(); }, entry.toStdString()));
        EXPECT_FALSE(saved);
        EXPECT_EQ(log.count(2, entry.toStdString()), 1) << log.text();
        EXPECT_EQ(fileBytes(notes), QByteArray("the user's notes"));
        const QFileInfo info(entry);
        // The entry must still be what it was: neither replaced by a regular file nor deleted.
        EXPECT_EQ(info.isSymLink(), c.kind == Link);
        EXPECT_EQ(info.isDir(), c.kind == Folder);
        // The condition also keeps the test from reading "~autosave.xml" when that name is the
        // FIFO, which would block.
        if (c.previousAutosave) {
            EXPECT_EQ(fileBytes(project.filePath("~autosave.xml")), QByteArray("previous"));
        }
    }
}

TEST_F(WorkspaceDocumentTest, FindScanAndSaveRoundTrip) {
    WorkspaceDocument doc;
    loadSample(doc);
    // -7 is no valid index, so it shows whether findScan() wrote to the outputs. A scan that is
    // not in the document must leave both alone.
    int g = -7, s = -7;
    TolvOmbrin::Scan stray;
    EXPECT_FALSE(doc.findScan(&stray, &g, &s));
    EXPECT_EQ(g, -7);
    EXPECT_EQ(s, -7);
    // Either output may be null if the caller needs only the other index.
    EXPECT_TRUE(doc.findScan(doc.group(2)->scans[0].get(), &g, nullptr));
    EXPECT_EQ(g, 2);
    EXPECT_TRUE(doc.findScan(doc.group(0)->scans[1].get(), nullptr, &s));
    EXPECT_EQ(s, 1);

    const QString p = dir.filePath("again.xml");
    doc.save(p);
    WorkspaceDocument other;
    other.load(p);
    // Compares the project data and not the files, so the check covers what was written as well as
    // what was read back.
    expectSameProject(doc.data(), other.data());
}

}  // namespace
