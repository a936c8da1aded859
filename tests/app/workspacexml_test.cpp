/*
 * Checks that a project written as XML reads back unchanged, and that unsuitable input is refused
 * with an exact message. Some tests send a sample project through the writer and the reader and
 * compare both ends; others take the text built by project(), alter it in one place, store it in a
 * temporary folder and read it. The line numbers in the expected messages follow from the fixed
 * layout of that text, so a line added to it shifts them all. One test changes the locale of the
 * whole process and relies on a guard object to put it back.
 */
#include "app/workspace/parsingerror.h"
#include "app/workspace/workspacexmlreader.h"
#include "app/workspace/workspacexmlwriter.h"
#include "tests/app/sampleproject.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <locale>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace {

// Each test gets its own temporary folder, which is deleted with the fixture. Files in it can
// therefore share names between tests.
class WorkspaceXml : public ::testing::Test {
protected:
    std::string path(const char* name) const { return dir.filePath(name).toStdString(); }

    // Binary mode keeps "\n" as one byte, so lines and cut positions in the file match those of
    // the string. The unnamed stream is destroyed at the end of its statement, which closes the
    // file before the path is handed to a reader. Without a name, each call overwrites the
    // "project.xml" of the previous one.
    std::string writeText(const std::string& text, const char* name = "project.xml") const {
        const std::string p = path(name);
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }

    // Reads in binary mode as well, so that comparisons of whole files are byte for byte.
    static std::string readText(const std::string& p) {
        std::ifstream in(p, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }

    QTemporaryDir dir;
};

// A minimal "1.01" file, one line per element so that line numbers are easy to state.
const char* const kScanAttributes =
    "id=\"11\" filePath=\"a.kcl\" index=\"3\" bubbleViewFilePath=\"a.qbx\" "
    "transform00=\"1\" transform01=\"0\" transform02=\"0\" transform03=\"5\" "
    "transform10=\"0\" transform11=\"1\" transform12=\"0\" transform13=\"6\" "
    "transform20=\"0\" transform21=\"0\" transform22=\"1\" transform23=\"7\" "
    "poseTransform00=\"1\" poseTransform01=\"0\" poseTransform02=\"0\" poseTransform03=\"0\" "
    "poseTransform10=\"0\" poseTransform11=\"1\" poseTransform12=\"0\" poseTransform13=\"0\" "
    "poseTransform20=\"0\" poseTransform21=\"0\" poseTransform22=\"1\" poseTransform23=\"0\"";
// Starts with a space because it is appended directly behind the last scan attribute. Version
// "1.01" needs all ten values; a "1.00" project may go without them.
const char* const kBoxAttributes =
    " smartBoundingBoxCenter0=\"1\" smartBoundingBoxCenter1=\"2\" smartBoundingBoxCenter2=\"3\""
    " smartBoundingBoxSize0=\"4\" smartBoundingBoxSize1=\"5\" smartBoundingBoxSize2=\"6\""
    " smartBoundingBoxOrientation0=\"0\" smartBoundingBoxOrientation1=\"0\""
    " smartBoundingBoxOrientation2=\"0\" smartBoundingBoxOrientation3=\"1\"";

std::string project(const std::string& workspaceAttributes, const std::string& scanExtra,
                    const std::string& tail) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"  // line 1
           "<Workspace " +
           workspaceAttributes +
           ">\n"                   // line 2
           "<Groups>\n"            // line 3
           "<Group name=\"G\">\n"  // line 4
           "<Scan " +
           std::string(kScanAttributes) + scanExtra +
           "/>\n"           // line 5
           "</Group>\n"     // line 6
           "</Groups>\n" +  // line 7
           tail +
           "</Workspace>\n";
}

// Removes only the first occurrence and returns the text unchanged when the piece is not there. A
// misspelt piece thus goes unnoticed here and shows up only as a failed expectation.
std::string without(std::string text, const std::string& piece) {
    const auto at = text.find(piece);
    if (at != std::string::npos) text.erase(at, piece.size());
    return text;
}

TEST_F(WorkspaceXml, RoundTripIsBitExactInBothVersions) {
    // Both versions are covered because the boxes are required only from "1.01" on.
    for (const char* version : {"1.00", "1.01"}) {
        SCOPED_TRACE(version);
        const WorkspaceData original = makeSampleProject(version);
        const std::string p = path("roundtrip.xml");
        WorkspaceXmlWriter::write(original, p);
        const WorkspaceData read = WorkspaceXmlReader::read(p);
        expectSameProject(original, read);
        // Writing what was read gives the same text except for the scan identifiers.
        WorkspaceXmlWriter::write(read, p);
        expectSameProject(original, WorkspaceXmlReader::read(p));
    }
}

// Makes the process's C and C++ locales use a decimal comma: de_DE when installed, else
// one generated with localedef into a temporary folder, else a C++ numpunct facet.
class DecimalCommaLocale {
public:
    // The C locale and the C++ locale are separate settings: printf and strtod follow the first,
    // newly made streams the second. Both are changed, so that number code of either kind would
    // show a comma. The order matters little for the tests, but the old C locale has to be saved
    // before the first attempt to change it.
    explicit DecimalCommaLocale(const std::string& scratch) {
        // setlocale returns a pointer to storage that a later call may overwrite, so the name is
        // copied into a string.
        saved_ = std::setlocale(LC_ALL, nullptr);
        for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "de_DE"})
            if (std::setlocale(LC_ALL, name)) break;
        // The result is tested by formatting a number and not by the return value of setlocale, so
        // it does not matter which of the names worked.
        if (!commaInC()) {
            const std::string cmd =
                "localedef -i de_DE -f UTF-8 '" + scratch + "/de_DE.UTF-8' >/dev/null 2>&1";
            if (std::system(cmd.c_str()) == 0) {
                // LOCPATH makes the C library look for locales in the scratch folder. It has to be
                // set before the next setlocale call, or the generated locale is not found.
                setenv("LOCPATH", scratch.c_str(), 1);
                std::setlocale(LC_ALL, "de_DE.UTF-8");
            }
        }
        // Changes nothing but the decimal point and works on systems without any German locale.
        // The std::locale that receives the facet takes over its ownership, so the bare new does
        // not leak.
        struct Comma : std::numpunct<char> {
            char do_decimal_point() const override { return ','; }
        };
        savedCxx_ = std::locale::global(std::locale(std::locale::classic(), new Comma));
    }
    ~DecimalCommaLocale() {
        // The C++ locale is restored first because setting a named global locale also calls
        // setlocale. The call after it then has the last word and brings back the C locale that
        // was saved.
        std::locale::global(savedCxx_);
        std::setlocale(LC_ALL, saved_.c_str());
        unsetenv("LOCPATH");
    }
    // Formats 1.5 through the C library, which writes "1,5" under a decimal-comma locale and "1.5"
    // otherwise.
    static bool commaInC() {
        char buffer[16];
        std::snprintf(buffer, sizeof buffer, "%.1f", 1.5);
        return std::string(buffer) == "1,5";
    }

private:
    std::string saved_;
    std::locale savedCxx_;
};

TEST_F(WorkspaceXml, RoundTripIgnoresADecimalCommaLocale) {
    const WorkspaceData original = makeSampleProject("1.01");
    const std::string reference = path("reference.xml");
    WorkspaceXmlWriter::write(original, reference);
    // Taken before the locale changes, as the reference for how numbers look in a file written
    // with a decimal point.
    const std::string referenceText = readText(reference);
    {
        // The inner block limits the life of the guard: its destructor restores the locales at the
        // closing brace, and also when the ASSERT below leaves the test early.
        DecimalCommaLocale comma(dir.path().toStdString());
        if (!DecimalCommaLocale::commaInC())
            std::cout << "note: no decimal-comma C locale here; checking the C++ locale only\n";
        // A stream takes the global C++ locale when it is constructed, so it has to be made after
        // the guard. If it did not print "1,5", the rest of the block would prove nothing.
        std::ostringstream check;
        check << 1.5;
        ASSERT_EQ(check.str(), "1,5");

        const std::string p = path("comma.xml");
        WorkspaceXmlWriter::write(original, p);
        // The sample's accuracy is written as 0.30000000000000004, so a writer that followed the
        // locale would leave "0,3" in the text.
        EXPECT_EQ(readText(p).find("0,3"), std::string::npos);
        expectSameProject(original, WorkspaceXmlReader::read(p));
        // A file written in the C locale reads the same under the comma locale.
        expectSameProject(original, WorkspaceXmlReader::read(reference));
    }
    // These 17 digits are needed to get the same double back: the shorter "0.3" names a
    // neighbouring value, and the round trip would no longer be exact.
    EXPECT_NE(referenceText.find("accuracy=\"0.30000000000000004\""), std::string::npos);
}

TEST_F(WorkspaceXml, EmptyProjectAndIdentityLayout) {
    WorkspaceData d;
    d.version = "1.01";
    d.accuracy = 0.02;
    d.unitOfMeasurement = "m";
    const std::string p = path("empty.xml");
    WorkspaceXmlWriter::write(d, p);
    // Without groups, constraints and operations no empty container elements are written, and the
    // Workspace element closes itself.
    EXPECT_EQ(readText(p),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<Workspace version=\"1.01\" accuracy=\"0.02\" unitOfMeasurement=\"m\"/>\n");

    auto g = std::make_shared<TolvOmbrin::ScansGroup>("G");
    g->addScan(std::make_shared<TolvOmbrin::Scan>(nullptr, "a.kcl", 1));
    d.groups = {g};
    WorkspaceXmlWriter::write(d, p);
    const std::string text = readText(p);
    // Each level is indented by four spaces. The comparison stops at "id=", because the value of
    // the identifier is not part of what is promised.
    EXPECT_NE(text.find("    <Groups>\n        <Group name=\"G\">\n            <Scan id="),
              std::string::npos);
    EXPECT_NE(text.find("transform00=\"1\" transform01=\"0\" transform02=\"0\" transform03=\"0\" "
                        "transform10=\"0\" transform11=\"1\" transform12=\"0\" transform13=\"0\" "
                        "transform20=\"0\" transform21=\"0\" transform22=\"1\" transform23=\"0\""),
              std::string::npos);
}

TEST_F(WorkspaceXml, ReadsBoxesOnlyFrom101AndPathsWithEitherSeparator) {
    // No version: "1.00", no box needed; absent box values read as zeros.
    const std::string p100 = writeText(project("accuracy=\"0.5\" unitOfMeasurement=\"m\"", "", ""));
    // The text has no version attribute and no box. Both are accepted together, since a missing
    // version counts as "1.00" and boxes are not required there.
    WorkspaceData d = WorkspaceXmlReader::read(p100);
    EXPECT_EQ(d.version, "1.00");
    ASSERT_EQ(d.groups.size(), 1u);
    const auto& box = d.groups[0]->scans[0]->smartBoundingBox;
    for (int i = 0; i < 4; ++i) EXPECT_EQ(box.orientation[i], 0.0);
    // The digits in an attribute name are row and column, so transform13="6" lands in (1, 3). The
    // file holds only rows 0 to 2; the last row is filled in by the reader, which is why (3, 3) is
    // 1.
    EXPECT_EQ(d.groups[0]->scans[0]->transform(1, 3), 6.0);
    EXPECT_EQ(d.groups[0]->scans[0]->transform(3, 3), 1.0);
    EXPECT_EQ(d.groups[0]->scans[0]->getIndex(), 3);

    std::string windows =
        project("version=\"1.01\" accuracy=\"0.5\" unitOfMeasurement=\"m\"", kBoxAttributes, "");
    // The attribute is taken out and put back with another path just before "index=". In the file
    // the path reads C:\Data\scans/a.kcl, with both kinds of separator, and it comes back with "/"
    // only.
    windows = without(windows, "filePath=\"a.kcl\"");
    windows.insert(windows.find("index="), "filePath=\"C:\\Data\\scans/a.kcl\" ");
    d = WorkspaceXmlReader::read(writeText(windows));
    EXPECT_EQ(d.groups[0]->scans[0]->filePath, "C:/Data/scans/a.kcl");
    EXPECT_EQ(d.groups[0]->scans[0]->smartBoundingBox.size[2], 6.0);
}

TEST_F(WorkspaceXml, ReferencesToScans) {
    const std::string tail =
        "<Constraints>\n"                                                           // 8
        "<Constraint color=\"4278190335\">\n"                                       // 9
        "<Point scanId=\"0\" position0=\"1\" position1=\"2\" position2=\"3\"/>\n"   // 10
        "<Point scanId=\"11\" position0=\"4\" position1=\"5\" position2=\"6\"/>\n"  // 11
        "</Constraint>\n"
        "</Constraints>\n"
        "<Operations>\n"
        "<Operation type=\"0\"/>\n"
        "<Operation type=\"1\"><ScansBefore><ScansSubdivisionFirst>"
        "<ScanSubdivisionMember scanId=\"11\"/><ScanSubdivisionMember scanId=\"99\"/>"
        "</ScansSubdivisionFirst></ScansBefore></Operation>\n"
        "<Operation type=\"2\" transform00=\"1\" transform01=\"0\" transform02=\"0\" "
        "transform03=\"0\" transform10=\"0\" transform11=\"1\" transform12=\"0\" transform13=\"0\" "
        "transform20=\"0\" transform21=\"0\" transform22=\"1\" transform23=\"0\">"
        "<ScanSnapshot scanId=\"98\" transform00=\"1\" transform01=\"0\" transform02=\"0\" "
        "transform03=\"0\" transform10=\"0\" transform11=\"1\" transform12=\"0\" "
        "transform13=\"0\" transform20=\"0\" transform21=\"0\" transform22=\"1\" "
        "transform23=\"0\"/></Operation>\n"
        "</Operations>\n";
    const WorkspaceData d = WorkspaceXmlReader::read(
        writeText(project("accuracy=\"1\" unitOfMeasurement=\"m\"", "", tail)));
    ASSERT_EQ(d.constraints.size(), 1u);
    const Constraint& c = *d.constraints[0];
    // The value is 0xFF0000FF and does not fit a signed 32-bit integer, so the colour has to be
    // read as unsigned.
    EXPECT_EQ(c.color, 4278190335u);
    EXPECT_EQ(c.points[0].scan, nullptr);  // scanId 0: unset despite its positions
    EXPECT_TRUE(std::isnan(c.points[0].position.x()));
    EXPECT_EQ(c.points[1].scan, d.groups[0]->scans[0].get());
    EXPECT_EQ(c.points[1].position, Eigen::Vector3d(4, 5, 6));

    ASSERT_EQ(d.operations.size(), 3u);
    // The type is checked before the cast, as static_cast does not verify which kind of operation
    // it is given. A mismatch here makes the casts below meaningless.
    EXPECT_EQ(d.operations[0]->type, 0);
    EXPECT_TRUE(static_cast<BatchOperation&>(*d.operations[0]).operations.empty());
    const auto& ms = static_cast<MergeSplitOperation&>(*d.operations[1]);
    // Id 99 belongs to no scan. In the history this is allowed and gives a null entry, so the set
    // holds the known scan and null; a constraint point with an unknown id is an error instead.
    EXPECT_EQ(ms.scansBefore.first, (ScanSet{d.groups[0]->scans[0].get(), nullptr}));
    EXPECT_TRUE(ms.scansAfter.first.empty());
    const auto& al = static_cast<AlignmentOperation&>(*d.operations[2]);
    // Both snapshots end up without a scan, for different reasons: the first names the unknown id
    // 98, the second has no element in the file at all.
    EXPECT_EQ(al.snapshots[0].scan, nullptr);
    EXPECT_EQ(al.snapshots[1].scan, nullptr);
}

// A project that still points at a scan it no longer holds (a point or a history entry on a
// removed scan) is written so that it reads again: such a reference is written as none.
TEST_F(WorkspaceXml, ReferencesToScansTheProjectDoesNotHoldAreWrittenAsNone) {
    WorkspaceData d;
    d.version = "1.01";
    d.accuracy = 0.01;
    auto group = std::make_shared<TolvOmbrin::ScansGroup>("G");
    TolvOmbrin::Scan* kept =
        group->addScan(std::make_shared<TolvOmbrin::Scan>(nullptr, "/a.kcl", 0));
    d.groups.push_back(group);
    // The scan is never added to the group, but this shared pointer keeps it alive. The pointers
    // stored in the constraint and the operation therefore stay valid while the writer runs.
    auto gone = std::make_shared<TolvOmbrin::Scan>(nullptr, "/gone.kcl", 1);
    auto c = std::make_shared<Constraint>();
    c->points[0].scan = kept;
    c->points[0].position = Eigen::Vector3d(1, 2, 3);
    c->points[1].scan = gone.get();
    c->points[1].position = Eigen::Vector3d(4, 5, 6);
    d.constraints.push_back(c);
    auto op = std::make_shared<MergeSplitOperation>();
    op->scansBefore.first = {kept, gone.get()};
    d.operations.push_back(op);

    const std::string p = path("dangling.xml");
    WorkspaceXmlWriter::write(d, p);
    const WorkspaceData read = WorkspaceXmlReader::read(p);
    ASSERT_EQ(read.constraints.size(), 1u);
    EXPECT_EQ(read.constraints[0]->points[0].scan, read.groups[0]->scans[0].get());
    // Only the reference is lost: the constraint still has its second point, now unset. In the
    // operation the removed scan becomes a null member, so the set keeps its two entries.
    EXPECT_EQ(read.constraints[0]->points[1].scan, nullptr);
    const auto& ms = static_cast<MergeSplitOperation&>(*read.operations[0]);
    EXPECT_EQ(ms.scansBefore.first, (ScanSet{read.groups[0]->scans[0].get(), nullptr}));
}

TEST_F(WorkspaceXml, ErrorsNameTheLine) {
    const std::string ws101 = "version=\"1.01\" accuracy=\"1\" unitOfMeasurement=\"m\"";
    const std::string point =
        "<Constraints>\n<Constraint color=\"1\">\n"
        "<Point scanId=\"12\" position0=\"1\" position1=\"2\" "
        "position2=\"3\"/>\n</Constraint>\n</Constraints>\n";
    struct Case {
        const char* what;
        std::string text;
        std::string message;
    };
    const Case cases[] = {
        {"box attribute missing in 1.01",
         project(ws101, without(kBoxAttributes, " smartBoundingBoxSize2=\"6\""), ""),
         "Line 5: invalid element (Scan: smartBoundingBoxSize2 is missing)"},
        {"workspace unit missing", project("accuracy=\"1\"", "", ""),
         "Line 2: invalid element (Workspace: unitOfMeasurement is missing)"},
        {"scan id missing", without(project(ws101, kBoxAttributes, ""), "id=\"11\" "),
         "Line 5: invalid element (Scan: id is missing)"},
        {"unknown point scan", project(ws101, kBoxAttributes, point),
         "Line 10: invalid scan id (Point: no scan has the id 12)"},
        {"operation type 3",
         project(ws101, kBoxAttributes, "<Operations>\n<Operation type=\"3\"/>\n</Operations>\n"),
         "Line 9: invalid operation (Operation: type 3 is unknown)"},
        {"operation without type",
         project(ws101, kBoxAttributes, "<Operations>\n\n<Operation/>\n</Operations>\n"),
         "Line 10: invalid operation (Operation: type is missing)"},
        {"operation type not a number",
         project(ws101, kBoxAttributes, "<Operations>\n<Operation type=\"two\"/>\n</Operations>\n"),
         "Line 9: invalid operation (Operation: type is not a number)"},
        {"alignment without transform",
         project(ws101, kBoxAttributes,
                 "<Operations>\n<Operation type=\"2\" transform00=\"1\"/>\n</Operations>\n"),
         "Line 9: invalid element (Operation: transform01 is missing)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = writeText(c.text);
        try {
            WorkspaceXmlReader::read(file);
            // ADD_FAILURE records the failure and goes on, so one case that loads does not hide
            // the results of the others.
            ADD_FAILURE() << "no error";
        } catch (const ParsingError& e) {
            EXPECT_EQ(std::string(e.what()), c.message + " in " + file);
        }
    }

    // Broken, empty and missing files carry the XML library's text and the file's name.
    auto message = [&](const std::string& p) -> std::string {
        try {
            WorkspaceXmlReader::read(p);
        } catch (const ParsingError& e) {
            return e.what();
        }
        return "no error";
    };
    // Groups is still open when Workspace is closed on the second line, so that is the line the
    // XML library reports. Calling rfind with position 0 tests whether the message starts with the
    // given text.
    const std::string broken = message(writeText("<Workspace>\n<Groups></Workspace>"));
    EXPECT_EQ(broken.rfind("Error=XML_ERROR_", 0), 0u);
    EXPECT_NE(broken.find("Line number=2"), std::string::npos);
    EXPECT_NE(broken.find(" in " + path("project.xml")), std::string::npos);
    const std::string empty = message(writeText(""));
    EXPECT_EQ(empty.rfind("Error=XML_ERROR_EMPTY_DOCUMENT", 0), 0u);
    EXPECT_NE(empty.find(" in " + path("project.xml")), std::string::npos);
    const std::string missing = message(path("missing.xml"));
    EXPECT_EQ(missing.rfind("Error=XML_ERROR_FILE_NOT_FOUND", 0), 0u);
    EXPECT_NE(missing.find("filename=" + path("missing.xml")), std::string::npos);

    // A file without a Workspace element is an empty project, not an error.
    const WorkspaceData none = WorkspaceXmlReader::read(writeText("<Other/>"));
    // The version stays empty here, unlike in a file whose Workspace element merely lacks the
    // attribute, where it becomes "1.00".
    EXPECT_EQ(none.version, "");
    EXPECT_TRUE(none.groups.empty());
}

// A number that is not one, or not a finite one, never loads: a NaN or an infinity in a
// transform would reach the 3D view, and text read as 0 would silently move a scan. The
// message names the line, the element and the attribute, and the file.
TEST_F(WorkspaceXml, BadNumbersAreRefusedWithTheirElementAndLine) {
    const std::string ws101 = "version=\"1.01\" accuracy=\"1\" unitOfMeasurement=\"m\"";
    const std::string base = project(ws101, kBoxAttributes, "");
    const std::string identity =
        " transform00=\"1\" transform01=\"0\" transform02=\"0\" transform03=\"0\""
        " transform10=\"0\" transform11=\"1\" transform12=\"0\" transform13=\"0\""
        " transform20=\"0\" transform21=\"0\" transform22=\"1\" transform23=\"0\"";
    const std::string references =
        "<Constraints>\n"                                                           // 8
        "<Constraint color=\"7\">\n"                                                // 9
        "<Point scanId=\"11\" position0=\"1\" position1=\"2\" position2=\"3\"/>\n"  // 10
        "</Constraint>\n"
        "</Constraints>\n"
        "<Operations>\n"  // 13
        "<Operation type=\"2\"" +
        identity +
        ">\n"  // 14
        "<ScanSnapshot scanId=\"11\"" +
        identity +
        "/>\n"  // 15
        "</Operation>\n"
        "<Operation type=\"1\"><ScansBefore><ScansSubdivisionFirst>\n"  // 17
        "<ScanSubdivisionMember scanId=\"11\"/>\n"                      // 18
        "</ScansSubdivisionFirst></ScansBefore></Operation>\n"
        "</Operations>\n";
    // Holds one of each element that carries a number or a scan id, so a case needs to spoil just
    // one attribute. The numbers beside the lines are those of the finished file, with the tail
    // starting at 8.
    const std::string full = project(ws101, kBoxAttributes, references);
    // The text with the n-th (from 0) occurrence of `from` replaced by `to`.
    auto replaced = [](std::string text, const std::string& from, const std::string& to,
                       int n = 0) {
        size_t at = text.find(from);
        while (n-- > 0) at = text.find(from, at + 1);
        if (at == std::string::npos) throw std::logic_error("not in the text: " + from);
        return text.replace(at, from.size(), to);
    };
    struct Case {
        std::string text;
        std::string start;  // the message up to the file name
    };
    // The cases separate four faults. Text that is not entirely a number, such as "4.09x" or
    // "4,09", is "not a number"; "nan", "inf" and -1e999, which overflows a double, are "not
    // finite". Whole numbers can be "out of range": 18446744073709551616 is 2^64, one more than 64
    // bits hold. Finite values such as 1e308 are refused when they exceed the largest float, about
    // 3.4e38. That message prints 17 digits, so -1e39 appears as -9.9999999999999994e+38.
    const Case cases[] = {
        {replaced(base, "transform03=\"5\"", "transform03=\"nan\""),
         "Line 5: invalid element (Scan: transform03 is not a finite number)"},
        {replaced(base, "transform13=\"6\"", "transform13=\"inf\""),
         "Line 5: invalid element (Scan: transform13 is not a finite number)"},
        {replaced(base, "transform23=\"7\"", "transform23=\"-1e999\""),
         "Line 5: invalid element (Scan: transform23 is not a finite number)"},
        {replaced(base, "transform03=\"5\"", "transform03=\"abc\""),
         "Line 5: invalid element (Scan: transform03 is not a number)"},
        {replaced(base, "transform03=\"5\"", "transform03=\"4.09x\""),
         "Line 5: invalid element (Scan: transform03 is not a number)"},
        {replaced(base, "transform03=\"5\"", "transform03=\"4,09\""),
         "Line 5: invalid element (Scan: transform03 is not a number)"},
        {replaced(base, "transform03=\"5\"", "transform03=\"\""),
         "Line 5: invalid element (Scan: transform03 is not a number)"},
        {replaced(base, "poseTransform12=\"0\"", "poseTransform12=\"NaN\""),
         "Line 5: invalid element (Scan: poseTransform12 is not a finite number)"},
        {replaced(base, "smartBoundingBoxCenter1=\"2\"", "smartBoundingBoxCenter1=\"nan\""),
         "Line 5: invalid element (Scan: smartBoundingBoxCenter1 is not a finite number)"},
        {replaced(base, "smartBoundingBoxSize0=\"4\"", "smartBoundingBoxSize0=\"infinity\""),
         "Line 5: invalid element (Scan: smartBoundingBoxSize0 is not a finite number)"},
        {replaced(base, "smartBoundingBoxOrientation3=\"1\"",
                  "smartBoundingBoxOrientation3=\"one\""),
         "Line 5: invalid element (Scan: smartBoundingBoxOrientation3 is not a number)"},
        {replaced(base, "index=\"3\"", "index=\"three\""),
         "Line 5: invalid element (Scan: index is not a number)"},
        {replaced(base, "index=\"3\"", "index=\"99999999999\""),
         "Line 5: invalid element (Scan: index is out of range)"},
        {replaced(base, "id=\"11\"", "id=\"x1\""),
         "Line 5: invalid element (Scan: id is not a number)"},
        {replaced(base, "id=\"11\"", "id=\"18446744073709551616\""),
         "Line 5: invalid element (Scan: id is out of range)"},
        {replaced(base, "accuracy=\"1\"", "accuracy=\"nan\""),
         "Line 2: invalid element (Workspace: accuracy is not a finite number)"},
        {replaced(base, "accuracy=\"1\"", "accuracy=\"fast\""),
         "Line 2: invalid element (Workspace: accuracy is not a number)"},
        // Every threshold is derived from the accuracy: it must be above zero.
        {replaced(base, "accuracy=\"1\"", "accuracy=\"0\""),
         "Line 2: invalid element (Workspace: accuracy is 0, not above zero)"},
        {replaced(base, "accuracy=\"1\"", "accuracy=\"-5\""),
         "Line 2: invalid element (Workspace: accuracy is -5, not above zero)"},
        // Finite numbers the 3D view cannot place (it draws in single precision).
        {replaced(base, "transform00=\"1\"", "transform00=\"1e308\""),
         "Line 5: invalid element (Scan: transform00 = 1e+308 is larger than the 3D view can "
         "place (at most 3.4028234663852886e+38))"},
        {replaced(base, "poseTransform03=\"0\"", "poseTransform03=\"-1e39\""),
         "Line 5: invalid element (Scan: poseTransform03 = -9.9999999999999994e+38 is larger "
         "than the 3D view can place (at most 3.4028234663852886e+38))"},
        {replaced(base, "smartBoundingBoxSize2=\"6\"", "smartBoundingBoxSize2=\"1e300\""),
         "Line 5: invalid element (Scan: the smartBoundingBox holds a number larger than the 3D "
         "view can place (at most 3.4028234663852886e+38))"},
        {replaced(full, "color=\"7\"", "color=\"red\""),
         "Line 9: invalid element (Constraint: color is not a number)"},
        {replaced(full, "position1=\"2\"", "position1=\"-inf\""),
         "Line 10: invalid element (Point: position1 is not a finite number)"},
        {replaced(full, "<Point scanId=\"11\"", "<Point scanId=\"eleven\""),
         "Line 10: invalid element (Point: scanId is not a number)"},
        {replaced(full, "transform13=\"0\"", "transform13=\"nan\""),
         "Line 14: invalid element (Operation: transform13 is not a finite number)"},
        {replaced(full, "transform22=\"1\"", "transform22=\"x\"", 2),
         "Line 15: invalid element (ScanSnapshot: transform22 is not a number)"},
        {replaced(full, "<ScanSnapshot scanId=\"11\"", "<ScanSnapshot scanId=\"\""),
         "Line 15: invalid element (ScanSnapshot: scanId is not a number)"},
        {replaced(full, "<ScanSubdivisionMember scanId=\"11\"",
                  "<ScanSubdivisionMember scanId=\"-\""),
         "Line 18: invalid element (ScanSubdivisionMember: scanId is not a number)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start);
        const std::string file = writeText(c.text);
        try {
            WorkspaceXmlReader::read(file);
            ADD_FAILURE() << "loaded";
        } catch (const ParsingError& e) {
            EXPECT_EQ(std::string(e.what()), c.start + " in " + file);
        } catch (const std::exception& e) {
            // Any other exception type is reported as a failure of its case, so callers can rely
            // on ParsingError for bad numbers.
            ADD_FAILURE() << "not a ParsingError: " << e.what();
        }
    }

    // The same file, untouched, loads; and so do numbers with white space around them, a
    // negative zero, a number too small for a double and a point left unset (its position
    // is written as NaN and not read).
    EXPECT_NO_THROW(WorkspaceXmlReader::read(writeText(full)));
    // 1e-330 lies below the smallest double, about 4.9e-324, and must be taken as zero or
    // something tiny. It must not be confused with an overflow, which is refused.
    std::string tolerated = replaced(full, "transform03=\"5\"", "transform03=\" 5 \"");
    tolerated = replaced(tolerated, "transform13=\"6\"", "transform13=\"-0\"");
    tolerated = replaced(tolerated, "transform23=\"7\"", "transform23=\"1e-330\"");
    tolerated = replaced(tolerated, "<Point scanId=\"11\" position0=\"1\"",
                         "<Point scanId=\"0\" position0=\"nan\"");
    const WorkspaceData d = WorkspaceXmlReader::read(writeText(tolerated));
    const auto& t = d.groups.at(0)->scans.at(0)->transform;
    EXPECT_EQ(t(0, 3), 5.0);
    // Negative zero compares equal to 0.0, so only signbit can tell that the sign was kept.
    EXPECT_TRUE(t(1, 3) == 0.0 && std::signbit(t(1, 3)));
    EXPECT_GE(t(2, 3), 0.0);
    EXPECT_LT(t(2, 3), 1e-300);
    EXPECT_EQ(d.constraints.at(0)->points[0].scan, nullptr);
}

}  // namespace

namespace {

// Every cut of a valid file that loses any of its Workspace element throws a
// std::exception. Two kinds of cut still read: one that loses only the whitespace behind
// the last closing tag, and one that keeps the declaration alone, a well-formed document
// without a Workspace element, which reads as an empty project.
TEST_F(WorkspaceXml, TruncatedFilesFailCleanly) {
    const std::string full = WorkspaceXmlWriter::toText(makeSampleProject("1.01"));
    const size_t declarationEnd = full.find("?>") + 2;
    const size_t rootStart = full.find("<Workspace");
    const size_t end = full.rfind("</Workspace>") + std::string("</Workspace>").size();
    ASSERT_GT(end, 100u);
    // Cuts advance by 11 bytes to keep the number of reads small, and by single bytes once less
    // than that remains before the end of the closing tag. The bytes around that end, where the
    // expected result changes from failure to success, are thus tried one by one. The last cut is
    // the whole text.
    for (size_t cut = 0; cut <= full.size(); cut += (cut + 11 < end ? 11 : 1)) {
        const std::string p = writeText(full.substr(0, cut), "cut.xml");
        bool failed = false;
        WorkspaceData d;
        try {
            d = WorkspaceXmlReader::read(p);
        } catch (const std::exception&) {
            failed = true;
        }
        const bool declarationOnly = cut >= declarationEnd && cut <= rootStart;
        // Failure is expected for cut < end: at end itself the closing tag is complete, and what
        // follows is only white space.
        EXPECT_EQ(failed, cut < end && !declarationOnly)
            << "cut at " << cut << " of " << full.size();
        if (declarationOnly && !failed) {
            EXPECT_EQ(d.version, "");
            EXPECT_TRUE(d.groups.empty());
        }
    }
}

}  // namespace

namespace {

// Only a path that starts like a Windows path (a drive letter and a colon, or two
// backslashes) has its backslashes turned into "/"; elsewhere a backslash is part of a name.
TEST_F(WorkspaceXml, OnlyWindowsShapedPathsHaveTheirBackslashesTurned) {
    // The strings are C++ literals, so each double backslash is one in the file.
    // "d:relative\x.kcl" shows that a letter and a colon suffice without a separator behind them,
    // and "1:" that a digit is not a drive letter. A single leading backslash does not count as a
    // Windows path either.
    const struct {
        const char* stored;
        const char* read;
    } cases[] = {
        {"/data/odd\\name.kcl", "/data/odd\\name.kcl"},
        {"relative\\a.kcl", "relative\\a.kcl"},
        {"\\single\\a.kcl", "\\single\\a.kcl"},
        {"C:\\Data\\scans/a.kcl", "C:/Data/scans/a.kcl"},
        {"d:relative\\x.kcl", "d:relative/x.kcl"},
        {"\\\\server\\share\\a.kcl", "//server/share/a.kcl"},
        {"1:\\not\\a\\drive", "1:\\not\\a\\drive"},
    };
    for (const auto& c : cases) {
        std::string text = project("version=\"1.01\" accuracy=\"0.5\" unitOfMeasurement=\"m\"",
                                   kBoxAttributes, "");
        text = without(text, "filePath=\"a.kcl\"");
        // The path goes into the XML text as it is, without escaping, so the cases must not
        // contain quotes, "<" or "&".
        text.insert(text.find("index="), "filePath=\"" + std::string(c.stored) + "\" ");
        const WorkspaceData d = WorkspaceXmlReader::read(writeText(text));
        EXPECT_EQ(d.groups[0]->scans[0]->filePath, c.read) << c.stored;
    }
}

// Names and paths with control characters come back as they were, and the file holds
// them as character references, never raw.
TEST_F(WorkspaceXml, ControlCharactersInTextsAreEscaped) {
    WorkspaceData data = makeSampleProject("1.01");
    ASSERT_FALSE(data.groups.empty());
    ASSERT_FALSE(data.groups[0]->scans.empty());
    // An XML parser turns a raw "\r\n" into "\n" and may change white space inside attributes. The
    // name mixes all of these with quotes and markup characters, so it survives only if each of
    // them is written as a reference.
    data.groups[0]->name = "line\rreturn\r\nboth\nfeed\ttab \"q\" 'a' <&>";
    data.groups[0]->scans[0]->filePath = std::string("/data/bell\x07and\x1f.kcl");
    const std::string text = WorkspaceXmlWriter::toText(data);
    // "\n" is not searched for, because the file's own lines end with it. That it is escaped
    // inside the name shows in the "&#10;" expected below.
    EXPECT_EQ(text.find('\r'), std::string::npos);
    EXPECT_EQ(text.find('\t'), std::string::npos);
    EXPECT_EQ(text.find('\x07'), std::string::npos);
    EXPECT_NE(text.find("line&#13;return&#13;&#10;both&#10;feed&#9;tab &quot;q&quot; "
                        "&apos;a&apos; &lt;&amp;&gt;"),
              std::string::npos);

    const std::string p = path("escaped.xml");
    WorkspaceXmlWriter::write(data, p);
    // Ties the two ways of writing together: what was checked on the text of toText holds for the
    // file too.
    EXPECT_EQ(readText(p), text);
    const WorkspaceData back = WorkspaceXmlReader::read(p);
    expectSameProject(data, back);
    EXPECT_EQ(back.groups[0]->name, data.groups[0]->name);
    EXPECT_EQ(back.groups[0]->scans[0]->filePath, data.groups[0]->scans[0]->filePath);
}

}  // namespace

namespace {

// A project saved by a newer program may hold what this one does not know; opened and
// saved again it would lose it. It is refused, and the message names both versions.
TEST_F(WorkspaceXml, NewerVersionsAreRefusedNamingBoth) {
    // "1.02" is the next step after the newest known version, "2" has fewer parts and "1.01.1" has
    // one more. Each of them has to count as newer.
    for (const char* version : {"9.99", "1.02", "2", "1.01.1"}) {
        SCOPED_TRACE(version);
        const std::string file = writeText(project(
            "version=\"" + std::string(version) + "\" accuracy=\"1\" unitOfMeasurement=\"m\"",
            kBoxAttributes, ""));
        try {
            WorkspaceXmlReader::read(file);
            ADD_FAILURE() << "loaded";
        } catch (const ParsingError& e) {
            EXPECT_EQ(std::string(e.what()),
                      "Line 2: invalid element (Workspace: the project has version " +
                          std::string(version) +
                          ", newer than 1.01, the newest this program reads; it was saved by a "
                          "newer version of the program) in " +
                          file);
        }
    }
    // The versions this program knows still load (one spelled with fewer digits, too).
    for (const char* version : {"1.00", "1.01", "1.1", "1"}) {
        SCOPED_TRACE(version);
        // As a decimal fraction 1.1 would be larger than 1.01 and be refused. It loads because it
        // stands for the same parts, 1 and 1.
        EXPECT_NO_THROW(WorkspaceXmlReader::read(writeText(project(
            "version=\"" + std::string(version) + "\" accuracy=\"1\" unitOfMeasurement=\"m\"",
            kBoxAttributes, ""))));
    }
}

// Each scan is drawn relative to the others of its project: one that lies farther from them
// than single precision reaches is refused on its own line, while a project far out as a
// whole (all its scans together) loads.
TEST_F(WorkspaceXml, ScansTooFarFromTheirProjectAreRefused) {
    // Builds one scan element on a line of its own. The lengths 7 and 15 are those of the searched
    // texts, id="11" and transform03="5", and must change with them.
    auto scanAt = [](int id, const std::string& x) {
        std::string scan = "<Scan " + std::string(kScanAttributes) + kBoxAttributes + "/>\n";
        scan.replace(scan.find("id=\"11\""), 7, "id=\"" + std::to_string(id) + "\"");
        scan.replace(scan.find("transform03=\"5\""), 15, "transform03=\"" + x + "\"");
        return scan;
    };
    auto projectOf = [&](const std::vector<std::string>& xs) {
        std::string text =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<Workspace version=\"1.01\" accuracy=\"1\" unitOfMeasurement=\"m\">\n"
            "<Groups>\n<Group name=\"G\">\n";  // scans from line 5
        for (size_t i = 0; i < xs.size(); ++i) text += scanAt(int(i) + 1, xs[i]);
        return text + "</Group>\n</Groups>\n</Workspace>\n";
    };
    // 1e308 is far beyond a float, but the distances between these scans are zero. The same number
    // in transform00 is refused, since there it scales the scan and does not merely place it.
    const std::string far = projectOf({"1e308", "1e308", "1e308"});
    EXPECT_EQ(WorkspaceXmlReader::read(writeText(far)).groups.at(0)->scans.at(2)->transform(0, 3),
              1e308);
    // The outer scans lie 2e38 apart, which still fits below the float limit of about 3.4e38.
    EXPECT_NO_THROW(WorkspaceXmlReader::read(writeText(projectOf({"-1e38", "0", "1e38"}))));

    const std::string outlier = writeText(projectOf({"5", "1e308", "7"}));
    try {
        WorkspaceXmlReader::read(outlier);
        ADD_FAILURE() << "loaded";
    } catch (const ParsingError& e) {
        // The reported 7 is the middle value of 5, 7 and 1e308. An average would be about 3.3e307,
        // pulled away by the outlier, and could not tell which scan is the odd one.
        EXPECT_EQ(std::string(e.what()),
                  "Line 6: invalid element (Scan: transform03 = 1e+308 places the scan farther "
                  "from the project's other scans (around 7) than the 3D view can draw) in " +
                      outlier);
    }
}

// The writer never leaves a file that the reader refuses: a number that is not finite stops
// the write before the file is touched, naming the attribute and its element. A constraint
// point without scan keeps its NaN position, which is never read back.
TEST_F(WorkspaceXml, NonFiniteNumbersAreNeverWritten) {
    const std::string p = path("kept.xml");
    // A good file has to exist first, so that the cases can show that a refused write leaves its
    // content alone.
    WorkspaceXmlWriter::write(makeSampleProject("1.01"), p);
    const std::string before = readText(p);
    const double nan = std::nan(""), inf = HUGE_VAL;
    // Each case damages one value of a fresh sample; the message is the part that follows the
    // common beginning "The project was not written: ".
    struct Case {
        std::function<void(WorkspaceData&)> spoil;
        std::string message;
    };
    const Case cases[] = {
        {[&](WorkspaceData& d) { d.groups[0]->scans[1]->poseTransform(0, 3) = nan; },
         "poseTransform03 of a Scan element is not a finite number (nan)"},
        {[&](WorkspaceData& d) { d.groups[0]->scans[0]->smartBoundingBox.center[0] = nan; },
         "smartBoundingBoxCenter0 of a Scan element is not a finite number (nan)"},
        {[&](WorkspaceData& d) { d.groups[2]->scans[0]->transform(2, 2) = -inf; },
         "transform22 of a Scan element is not a finite number (-inf)"},
        {[&](WorkspaceData& d) { d.accuracy = inf; },
         "accuracy of a Workspace element is not a finite number (inf)"},
        {[&](WorkspaceData& d) { d.constraints[0]->points[1].position.y() = nan; },
         "position1 of a Point element is not a finite number (nan)"},
        {[&](WorkspaceData& d) {
             // An ASSERT returns only from the function it stands in, here the lambda. The sample
             // is then left undamaged, the write succeeds and the case fails with "written".
             ASSERT_EQ(d.operations.at(0)->type, Operation::ALIGNMENT);
             static_cast<AlignmentOperation&>(*d.operations[0]).snapshots[1].transform(0, 0) = nan;
         },
         "transform00 of a ScanSnapshot element is not a finite number (nan)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // The sample is built anew for each case. Groups and scans are held by shared pointers, so
        // a copy of one sample would carry the damage of the previous case along.
        WorkspaceData data = makeSampleProject("1.01");
        c.spoil(data);
        try {
            WorkspaceXmlWriter::write(data, p);
            ADD_FAILURE() << "written";
        } catch (const ParsingError& e) {
            EXPECT_EQ(std::string(e.what()), "The project was not written: " + c.message);
        }
        // Compared after each attempt, so the file must be neither emptied nor partly written
        // before the bad number is found.
        EXPECT_EQ(readText(p), before);
    }
    // The sample's half-unset constraint: its unset point is written as NaN and reads back.
    const WorkspaceData sample = makeSampleProject("1.01");
    // Makes sure that the sample has such a point; without one the two checks that follow would
    // show nothing about it.
    ASSERT_EQ(sample.constraints[1]->points[0].scan, nullptr);
    ASSERT_TRUE(std::isnan(sample.constraints[1]->points[0].position.x()));
    EXPECT_NE(before.find("position0=\"nan\""), std::string::npos);
    // The file still holds the first write, since the refused ones did not touch it.
    expectSameProject(sample, WorkspaceXmlReader::read(p));
}

}  // namespace
