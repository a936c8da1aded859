/*
 * Reads a project's XML file into a WorkspaceData and throws ParsingError, naming the file, when
 * the content cannot be accepted. The root attributes come first, because the version decides
 * which attributes later elements must have. Groups follow and fill a map from scan id to scan,
 * which constraints and operations then use to turn ids into pointers; reading them earlier would
 * find no scans. Scan attributes are read by position in a fixed list, and the other elements by
 * name. Once all groups are in, the placement of the scans is checked as a whole.
 */
#include "app/workspace/workspacexmlreader.h"

#include "app/workspace/numbertext.h"
#include "app/workspace/parsingerror.h"
#include "app/workspace/placementbound.h"
#include "app/workspace/projectversion.h"

#include "platform/posix/safefile.h"

#include <tinyxml2.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

using tinyxml2::XMLElement;

namespace {

using Requirement = std::pair<std::string, const char*>;  // attribute, minimum version
using Requirements = std::vector<Requirement>;

// Names run row by row: prefix00 to prefix03, then prefix10, up to prefix23. readGroup relies on
// this order to turn a position back into a row and a column.
void appendTransformNames(Requirements& list, const char* prefix, const char* minVersion) {
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c)
            list.emplace_back(prefix + std::to_string(r) + std::to_string(c), minVersion);
}

// The order of this list is a contract with the kScan positions below: a name inserted or moved
// here shifts what readGroup reads. The list is built once and never changes, which also lets
// scanTable keep views of its strings.
const Requirements& scanRequirements() {
    static const Requirements list = [] {
        Requirements l{{"id", "1.00"},
                       {"filePath", "1.00"},
                       {"index", "1.00"},
                       {"bubbleViewFilePath", "1.00"}};
        appendTransformNames(l, "transform", "1.00");
        appendTransformNames(l, "poseTransform", "1.00");
        for (int i = 0; i < 3; ++i)
            l.emplace_back("smartBoundingBoxCenter" + std::to_string(i), "1.01");
        for (int i = 0; i < 3; ++i)
            l.emplace_back("smartBoundingBoxSize" + std::to_string(i), "1.01");
        for (int i = 0; i < 4; ++i)
            l.emplace_back("smartBoundingBoxOrientation" + std::to_string(i), "1.01");
        return l;
    }();
    return list;
}

// Positions in the Scan list of requirements.
enum : size_t {
    kScanId = 0,
    kScanFilePath = 1,
    kScanIndex = 2,
    kScanBubbleViewFilePath = 3,
    kScanTransform = 4,
    kScanPoseTransform = 16,
    // Follows from the list: 4 single attributes, then 12 numbers for each of the two matrices, 4
    // + 12 + 12 = 28. The center takes 28 to 30, the size 31 to 33 and the orientation 34 to 37.
    kScanBox = 28,
};

// Finds the values of a fixed list of attributes in one pass over an element's attributes.
class AttributeTable {
public:
    // The keys are views into the strings of the list, not copies, so the list must outlive the
    // table and must not be changed afterwards.
    explicit AttributeTable(const Requirements& list) {
        for (size_t i = 0; i < list.size(); ++i) index_.emplace(list[i].first, i);
        count_ = list.size();
    }
    // values[i] = the text of attribute i, or null when the element lacks it.
    void collect(const XMLElement* e, const char** values) const {
        // The caller provides room for as many pointers as the list has names. Clearing them first
        // matters because readGroup reuses one buffer, and a value of the previous scan would
        // otherwise stand in for a missing one.
        std::fill(values, values + count_, nullptr);
        for (const tinyxml2::XMLAttribute* a = e->FirstAttribute(); a; a = a->Next()) {
            const auto it = index_.find(std::string_view(a->Name()));
            // Attributes outside the list are ignored, and the first of two equal names wins. The
            // pointers refer to text owned by the XML document and are valid no longer than it.
            if (it != index_.end() && !values[it->second]) values[it->second] = a->Value();
        }
    }

private:
    std::unordered_map<std::string_view, size_t> index_;
    size_t count_ = 0;
};

const AttributeTable& scanTable() {
    static const AttributeTable table(scanRequirements());
    return table;
}

// ScanSnapshot: scanId and the transform.
const Requirements& snapshotRequirements() {
    static const Requirements list = [] {
        Requirements l{{"scanId", "1.00"}};
        appendTransformNames(l, "transform", "1.00");
        return l;
    }();
    return list;
}

// An alignment Operation: type and the transform.
const Requirements& alignmentRequirements() {
    static const Requirements list = [] {
        Requirements l{{"type", "1.00"}};
        appendTransformNames(l, "transform", "1.00");
        return l;
    }();
    return list;
}

// Paths are kept as the platform writes them. A path written on Windows is recognised by
// its start: a drive letter and a colon ("C:\data", "C:/data") or two backslashes (a UNC
// path, "\\server\share"). Only in such a path does every backslash become "/". Any
// other path is kept byte for byte, since a backslash is an ordinary file-name character
// here ("/data/odd\name.kcl" names one file).
bool looksLikeWindowsPath(const std::string& path) {
    // The cast is needed because isalpha is undefined for negative values, which the bytes of a
    // non-ASCII path can be where char is signed.
    const bool drive =
        path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':';
    const bool unc = path.size() >= 2 && path[0] == '\\' && path[1] == '\\';
    return drive || unc;
}

std::string nativePath(const char* text) {
    // A missing attribute gives an empty path.
    std::string path = text ? text : "";
#ifndef _WIN32
    if (looksLikeWindowsPath(path)) std::replace(path.begin(), path.end(), '\\', '/');
#endif
    return path;
}

// Holds the state of reading one file. The maps are not cleared by read, so an instance serves for
// a single call.
class Reader {
public:
    WorkspaceData read(const std::string& fileName);

private:
    void check(const XMLElement* e, const Requirements& list) const;
    void check(const XMLElement* e, std::initializer_list<Requirement> list) const {
        // Building the vector explicitly selects the other overload; passing the list on as it is
        // would call this one again without end.
        check(e, Requirements(list));
    }
    // "Line <n>: <what> (<element>: <detail>) in <file>".
    [[noreturn]] void fail(const XMLElement* e, const char* what, const std::string& detail) const {
        throw ParsingError("Line " + std::to_string(e->GetLineNum()) + ": " + what + " (" +
                           e->Name() + ": " + detail + ") in " + fileName_);
    }
    [[noreturn]] void failNumber(const XMLElement* e, const std::string& name,
                                 NumberText::Reading reading) const;

    // The values of number attributes: `text` is the attribute's text, null when the element
    // lacks it, which reads as 0. A text that is not a finite number in range fails.
    double number(const XMLElement* e, const std::string& name, const char* text) const;
    int integer(const XMLElement* e, const std::string& name, const char* text) const;
    uint32_t unsignedInteger(const XMLElement* e, const std::string& name, const char* text) const;
    uint64_t identifier(const XMLElement* e, const std::string& name, const char* text) const;
    double number(const XMLElement* e, const std::string& name) const {
        return number(e, name, e->Attribute(name.c_str()));
    }
    void readTransform(const XMLElement* e, const char* prefix,
                       TolvOmbrin::Scan::Transform& t) const;
    TolvOmbrin::Scan* lookup(const XMLElement* e, const char* name) const;

    // Refuses a project newer than this program and an accuracy that is not above zero.
    void checkVersion(const XMLElement* root) const;
    void checkAccuracy(const XMLElement* root, double accuracy) const;
    // Refuses scans the 3D view cannot place: a number of a transform, pose or box beyond
    // the view's bound, or a scan that far from the middle of the project's other scans.
    void checkPlacement() const;

    std::shared_ptr<TolvOmbrin::ScansGroup> readGroup(const XMLElement* e);
    std::shared_ptr<Constraint> readConstraint(const XMLElement* e);
    std::shared_ptr<Operation> readOperation(const XMLElement* e);
    void readSet(const XMLElement* parent, const char* name, ScanSet& set);
    void readSubdivision(const XMLElement* parent, const char* name, ScansSubdivision& s);

    // Set before anything can fail, since the messages of fail end with it.
    std::string fileName_;
    // The file's version as text, "1.00" when the root has none. It is compared as text with the
    // minimum versions of the requirements.
    std::string version_;
    // Plain pointers to scans that the groups own. It has no entry for id 0, which stands for no
    // scan.
    std::unordered_map<uint64_t, TolvOmbrin::Scan*> scansById_;
    // Every scan with its XML element, in file order, so that checkPlacement can still report the
    // line of a scan after the groups are read. The elements belong to the document local to read.
    std::vector<std::pair<const XMLElement*, const TolvOmbrin::Scan*>> scanElements_;
};

void Reader::check(const XMLElement* e, const Requirements& list) const {
    // Tests presence alone; an empty value passes here and is left to the number readers. The
    // comparison is textual: "1.00" is less than "1.01", so a project of version 1.00 may lack the
    // attributes introduced with 1.01.
    for (const auto& [name, minVersion] : list)
        if (version_ >= minVersion && !e->Attribute(name.c_str()))
            fail(e, "invalid element", name + " is missing");
}

void Reader::failNumber(const XMLElement* e, const std::string& name,
                        NumberText::Reading reading) const {
    using NumberText::Reading;
    // Must be called with a reading other than Ok, as whatever is neither NotFinite nor OutOfRange
    // is reported as not a number.
    const char* why = reading == Reading::NotFinite    ? " is not a finite number"
                      : reading == Reading::OutOfRange ? " is out of range"
                                                       : " is not a number";
    fail(e, "invalid element", name + why);
}

double Reader::number(const XMLElement* e, const std::string& name, const char* text) const {
    double v = 0.0;
    // Callers refuse missing required attributes beforehand, so the 0 is left for attributes that
    // the file's version does not demand.
    if (!text) return v;
    const NumberText::Reading r = NumberText::readDouble(text, &v);
    if (r != NumberText::Reading::Ok) failNumber(e, name, r);
    return v;
}

int Reader::integer(const XMLElement* e, const std::string& name, const char* text) const {
    int v = 0;
    if (!text) return v;
    const NumberText::Reading r = NumberText::readInt(text, &v);
    if (r != NumberText::Reading::Ok) failNumber(e, name, r);
    return v;
}

uint32_t Reader::unsignedInteger(const XMLElement* e, const std::string& name,
                                 const char* text) const {
    uint32_t v = 0;
    if (!text) return v;
    const NumberText::Reading r = NumberText::readUnsigned(text, &v);
    if (r != NumberText::Reading::Ok) failNumber(e, name, r);
    return v;
}

uint64_t Reader::identifier(const XMLElement* e, const std::string& name, const char* text) const {
    uint64_t v = 0;
    if (!text) return v;
    const NumberText::Reading r = NumberText::readId(text, &v);
    if (r != NumberText::Reading::Ok) failNumber(e, name, r);
    return v;
}

void Reader::readTransform(const XMLElement* e, const char* prefix,
                           TolvOmbrin::Scan::Transform& t) const {
    // For the prefix "transform", row 1 and column 3 come from "transform13". Column 3 holds the
    // translation.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c)
            t(r, c) = number(e, prefix + std::to_string(r) + std::to_string(c));
}

// Null for "0", for an identifier of no scan, and for a missing attribute (possible only in
// files older than the first format).
TolvOmbrin::Scan* Reader::lookup(const XMLElement* e, const char* name) const {
    // Finds just the scans of groups already read. Callers differ on a null result: readConstraint
    // refuses an unknown id, while sets and snapshots keep the null.
    const uint64_t id = identifier(e, name, e->Attribute(name));
    const auto it = scansById_.find(id);
    return (id == 0 || it == scansById_.end()) ? nullptr : it->second;
}

std::shared_ptr<TolvOmbrin::ScansGroup> Reader::readGroup(const XMLElement* e) {
    check(e, {{"name", "1.00"}});
    auto group = std::make_shared<TolvOmbrin::ScansGroup>();
    if (const char* name = e->Attribute("name")) group->name = name;
    const Requirements& required = scanRequirements();
    const AttributeTable& table = scanTable();
    // Shared by all scans of the group; its size must match the list that the table was built
    // from.
    std::vector<const char*> value(required.size());
    for (const XMLElement* s = e->FirstChildElement("Scan"); s; s = s->NextSiblingElement("Scan")) {
        // One pass over the attributes instead of one search per name.
        table.collect(s, value.data());
        // Same rule as check, applied to the collected values, so that no attribute is searched
        // for by name. It runs before any value is converted, so a missing attribute is reported
        // ahead of a malformed one.
        for (size_t i = 0; i < required.size(); ++i)
            if (!value[i] && version_ >= required[i].second)
                fail(s, "invalid element", required[i].first + " is missing");
        auto scan = std::make_shared<TolvOmbrin::Scan>();
        const uint64_t id = identifier(s, required[kScanId].first, value[kScanId]);
        // Registered at once, so that constraints and operations can refer to the scan. If an id
        // is repeated, it leads to the later scan.
        if (id != 0) scansById_[id] = scan.get();
        scan->filePath = nativePath(value[kScanFilePath]);
        scan->bubbleViewFilePath = nativePath(value[kScanBubbleViewFilePath]);
        // A scan number is never negative; a negative one reads as absent.
        const int index = integer(s, required[kScanIndex].first, value[kScanIndex]);
        scan->setIndex(index < 0 ? 0 : index);
        // Takes name and text by the same position, so an error names the attribute that was
        // really read.
        auto read = [&](size_t i) { return number(s, required[i].first, value[i]); };
        // k counts along the rows. For k = 7 the cell is row 7 / 4 = 1, column 7 % 4 = 3; the
        // transform value is at 4 + 7 = 11, "transform13", and the pose value at 16 + 7 = 23,
        // "poseTransform13".
        for (int k = 0; k < 12; ++k) {
            scan->transform(k / 4, k % 4) = read(kScanTransform + k);
            scan->poseTransform(k / 4, k % 4) = read(kScanPoseTransform + k);
        }
        // A project of version 1.00 may have no box, and its missing numbers then read as zeros.
        auto& box = scan->smartBoundingBox;
        for (int i = 0; i < 3; ++i) box.center[i] = read(kScanBox + i);
        for (int i = 0; i < 3; ++i) box.size[i] = read(kScanBox + 3 + i);
        for (int i = 0; i < 4; ++i) box.orientation[i] = read(kScanBox + 6 + i);
        // Must come before the move below, which empties the local pointer. From then on the raw
        // pointers kept by the reader depend on the group to keep the scan alive.
        scanElements_.emplace_back(s, scan.get());
        group->addScan(std::move(scan));
    }
    return group;
}

// Called before the other checks, so a newer project is reported as such and not by some attribute
// that happens to be missing or different. A version equal to the current one passes.
void Reader::checkVersion(const XMLElement* root) const {
    const QString version = QString::fromStdString(version_);
    const QString known = QLatin1String(ProjectVersion::current());
    // Opened and saved again, a newer project would lose whatever its version added.
    if (ProjectVersion::compare(version, known) > 0)
        fail(root, "invalid element",
             "the project has version " + version_ + ", newer than " + known.toStdString() +
                 ", the newest this program reads; it was saved by a newer version of the "
                 "program");
}

// A missing accuracy has already been refused by check in files from version 1.00 on. For older
// ones it reads as 0, and the presence test lets that through instead of reporting a value the
// file does not contain.
void Reader::checkAccuracy(const XMLElement* root, double accuracy) const {
    // Every threshold of the alignments is derived from the accuracy.
    if (root->Attribute("accuracy") && !(accuracy > 0.0))
        fail(root, "invalid element",
             "accuracy is " + NumberText::formatDouble(accuracy) + ", not above zero");
}

namespace {

// Builds the names the same way as appendTransformNames, so a message shows the attribute as it is
// spelled in the file: row 1, column 3 gives "transform13".
std::string indexName(const char* prefix, int r, int c) {
    return prefix + std::to_string(r) + std::to_string(c);
}

}  // namespace

// Works in two passes: first the numbers of each scan by themselves, then the translations of all
// scans against each other. The second pass needs the complete project, so this must run after the
// last group is read.
void Reader::checkPlacement() const {
    const double bound = PlacementBound::kLargest;
    // Written as a negation so that a NaN, for which every comparison is false, counts as too
    // large.
    auto tooLarge = [bound](double v) { return !(std::abs(v) <= bound); };
    const std::string beyond =
        " larger than the 3D view can place (at most " + NumberText::formatDouble(bound) + ")";
    for (const auto& [e, scan] : scanElements_) {
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 4; ++c) {
                // A translation counts relative to the project's other scans, below.
                if (c < 3 && tooLarge(scan->transform(r, c)))
                    fail(e, "invalid element",
                         indexName("transform", r, c) + " = " +
                             NumberText::formatDouble(scan->transform(r, c)) + " is" + beyond);
                // Unlike the transform, the pose is held to the bound in all its columns, the
                // translation included.
                if (tooLarge(scan->poseTransform(r, c)))
                    fail(e, "invalid element",
                         indexName("poseTransform", r, c) + " = " +
                             NumberText::formatDouble(scan->poseTransform(r, c)) + " is" +
                             beyond);
            }
        const auto& box = scan->smartBoundingBox;
        // The loop runs to 4 for the orientation; center and size have three numbers, and i < 3
        // keeps them from being read past their end.
        for (int i = 0; i < 4; ++i)
            if ((i < 3 && (tooLarge(box.center[i]) || tooLarge(box.size[i]))) ||
                tooLarge(box.orientation[i]))
                fail(e, "invalid element", "the smartBoundingBox holds a number" + beyond);
    }
    // The view draws every scan relative to one of them: any two must lie within the bound
    // of each other, so each within half of it of the middle (the median) of them all.
    for (int axis = 0; axis < 3; ++axis) {
        std::vector<double> values;
        values.reserve(scanElements_.size());
        for (const auto& entry : scanElements_) values.push_back(entry.second->transform(axis, 3));
        // Without scans there is no median to take, and indexing the empty vector below would be
        // out of range. The other axes would be just as empty, hence return and not continue.
        if (values.empty()) return;
        // Puts the median in its place without sorting the rest; for an even count it is the upper
        // of the two middle values. With a bound of 1000 and translations 0, 10 and 2000, the
        // middle is 10 and the limit 500, so just the scan at 2000 is refused. The mean, 670,
        // would have refused the scan at 0 as well.
        std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
        const double middle = values[values.size() / 2];
        // Goes through the scans and not through values, which nth_element has reordered, so that
        // each number still belongs to its element and the first offender in file order is
        // reported.
        for (const auto& [e, scan] : scanElements_) {
            const double t = scan->transform(axis, 3);
            if (!(std::abs(t - middle) <= bound / 2))
                fail(e, "invalid element",
                     indexName("transform", axis, 3) + " = " + NumberText::formatDouble(t) +
                         " places the scan farther from the project's other scans (around " +
                         NumberText::formatDouble(middle) + ") than the 3D view can draw");
        }
    }
}

std::shared_ptr<Constraint> Reader::readConstraint(const XMLElement* e) {
    check(e, {{"color", "1.00"}});
    auto constraint = std::make_shared<Constraint>();
    constraint->color = unsignedInteger(e, "color", e->Attribute("color"));
    // Counts Point elements, not set points. The continue for an unset point still advances it, so
    // a constraint whose first point is unset keeps the other one in points[1].
    size_t role = 0;
    // Only two points fit; further Point elements are ignored.
    for (const XMLElement* p = e->FirstChildElement("Point"); p && role < 2;
         p = p->NextSiblingElement("Point"), ++role) {
        // Comes before the test for id 0, so even an unset point must carry all four attributes.
        check(p, {{"scanId", "1.00"},
                  {"position0", "1.00"},
                  {"position1", "1.00"},
                  {"position2", "1.00"}});
        const uint64_t id = identifier(p, "scanId", p->Attribute("scanId"));
        if (id == 0) continue;  // unset point
        TolvOmbrin::Scan* scan = lookup(p, "scanId");
        // An unknown id is an error here, since leaving the point unset would silently change the
        // constraint.
        if (!scan) fail(p, "invalid scan id", "no scan has the id " + std::to_string(id));
        Constraint::Point& point = constraint->points[role];
        point.scan = scan;
        point.position =
            Eigen::Vector3d(number(p, "position0"), number(p, "position1"), number(p, "position2"));
    }
    return constraint;
}

void Reader::readSet(const XMLElement* parent, const char* name, ScanSet& set) {
    // parent is null when the enclosing subdivision element is missing, as readSubdivision passes
    // on whatever it finds.
    const XMLElement* e = parent ? parent->FirstChildElement(name) : nullptr;
    if (!e) return;  // a missing part reads as an empty set
    for (const XMLElement* m = e->FirstChildElement("ScanSubdivisionMember"); m;
         m = m->NextSiblingElement("ScanSubdivisionMember")) {
        check(m, {{"scanId", "1.00"}});
        // An id of no scan adds null to the set and does not fail. operationConcernsGroup then
        // answers false for the operation, because no group holds null.
        set.insert(lookup(m, "scanId"));
    }
}

void Reader::readSubdivision(const XMLElement* parent, const char* name, ScansSubdivision& s) {
    const XMLElement* e = parent->FirstChildElement(name);
    readSet(e, "ScansSubdivisionFirst", s.first);
    readSet(e, "ScansSubdivisionSecond", s.second);
}

std::shared_ptr<Operation> Reader::readOperation(const XMLElement* e) {
    int type = -1;
    const char* typeText = e->Attribute("type");
    if (!typeText) fail(e, "invalid operation", "type is missing");
    // Read directly and not through integer, so that errors say "invalid operation", and so that a
    // missing type fails in any version instead of reading as 0.
    const NumberText::Reading typeReading = NumberText::readInt(typeText, &type);
    if (typeReading == NumberText::Reading::OutOfRange)
        fail(e, "invalid operation", "type is out of range");
    if (typeReading != NumberText::Reading::Ok)
        fail(e, "invalid operation", "type is not a number");
    switch (type) {
        case Operation::BATCH: {
            auto batch = std::make_shared<BatchOperation>();
            // Nested entries are read recursively and keep their file order; a batch may contain
            // batches. A failure in any of them ends the whole read.
            for (const XMLElement* c = e->FirstChildElement("Operation"); c;
                 c = c->NextSiblingElement("Operation"))
                batch->operations.push_back(readOperation(c));
            return batch;
        }
        case Operation::MERGE_SPLIT: {
            auto op = std::make_shared<MergeSplitOperation>();
            readSubdivision(e, "ScansAfter", op->scansAfter);
            readSubdivision(e, "ScansBefore", op->scansBefore);
            return op;
        }
        case Operation::ALIGNMENT: {
            check(e, alignmentRequirements());
            auto op = std::make_shared<AlignmentOperation>();
            readTransform(e, "transform", op->transform);
            // If the file has fewer than two snapshots, the remaining ones keep their initial
            // state.
            size_t role = 0;
            // Only two snapshots fit; further ones are ignored.
            for (const XMLElement* s = e->FirstChildElement("ScanSnapshot"); s && role < 2;
                 s = s->NextSiblingElement("ScanSnapshot"), ++role) {
                check(s, snapshotRequirements());
                // May be null when the scan is not in the project. collectAlignedScanPairs then
                // gets position -1 and skips the alignment.
                op->snapshots[role].scan = lookup(s, "scanId");
                readTransform(s, "transform", op->snapshots[role].transform);
            }
            return op;
        }
        default:
            // fail does not return, so no path runs off the end of the function without a value.
            fail(e, "invalid operation", "type " + std::to_string(type) + " is unknown");
    }
}

WorkspaceData Reader::read(const std::string& fileName) {
    fileName_ = fileName;
    // Entities are decoded, so "&amp;" in a file path arrives as "&". The document owns all
    // elements and attribute texts, so it must live until the last check has run.
    tinyxml2::XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
    // Opened here rather than by name in the XML library, so a FIFO or device at the path
    // is refused before a byte is read instead of blocking.
    std::string openError;
    std::FILE* file = TolvPlatform::openRegularFileStream(fileName, &openError);
    if (!file) {
        // errno is examined only when access has failed, and straight after it, before another
        // call can change it. An existing path that was refused, such as a directory, is reported
        // as not openable and not as missing.
        const bool missing = ::access(fileName.c_str(), F_OK) != 0 && errno == ENOENT;
        const tinyxml2::XMLError id = missing ? tinyxml2::XML_ERROR_FILE_NOT_FOUND
                                              : tinyxml2::XML_ERROR_FILE_COULD_NOT_BE_OPENED;
        throw ParsingError(std::string("Error=") + tinyxml2::XMLDocument::ErrorIDToName(id) +
                           " filename=" + fileName + ": " + openError);
    }
    const tinyxml2::XMLError loaded = doc.LoadFile(file);
    // LoadFile leaves a stream it was given open. Closing it before the result is examined covers
    // the failure path too.
    std::fclose(file);
    if (loaded != tinyxml2::XML_SUCCESS)
        throw ParsingError(std::string(doc.ErrorStr()) + " in " + fileName);

    WorkspaceData data;
    const XMLElement* root = doc.FirstChildElement("Workspace");
    // Well-formed XML without a Workspace root is no error: the caller gets the data in its
    // default state.
    if (!root) return data;

    const char* version = root->Attribute("version");
    // Must be set before the first check, which compares it with the minimum versions.
    version_ = version ? version : "1.00";
    data.version = version_;
    checkVersion(root);
    check(root, {{"accuracy", "1.00"}, {"unitOfMeasurement", "1.00"}});
    data.accuracy = number(root, "accuracy");
    checkAccuracy(root, data.accuracy);
    if (const char* unit = root->Attribute("unitOfMeasurement")) data.unitOfMeasurement = unit;

    if (const XMLElement* groups = root->FirstChildElement("Groups"))
        for (const XMLElement* g = groups->FirstChildElement("Group"); g;
             g = g->NextSiblingElement("Group"))
            data.groups.push_back(readGroup(g));
    // Ahead of constraints and operations, so a project that cannot be placed fails before they
    // are read.
    checkPlacement();
    if (const XMLElement* constraints = root->FirstChildElement("Constraints"))
        for (const XMLElement* c = constraints->FirstChildElement("Constraint"); c;
             c = c->NextSiblingElement("Constraint"))
            data.constraints.push_back(readConstraint(c));
    if (const XMLElement* operations = root->FirstChildElement("Operations"))
        for (const XMLElement* o = operations->FirstChildElement("Operation"); o;
             o = o->NextSiblingElement("Operation"))
            data.operations.push_back(readOperation(o));
    return data;
}

}  // namespace

WorkspaceData WorkspaceXmlReader::read(const std::string& fileName) {
    // A fresh Reader for each call keeps the ids and scans of one file from being found while
    // reading the next.
    return Reader().read(fileName);
}
