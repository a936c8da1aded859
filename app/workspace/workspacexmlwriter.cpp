#include "app/workspace/workspacexmlwriter.h"

#include "app/workspace/atomicfilewriter.h"
#include "app/workspace/numbertext.h"
#include "app/workspace/parsingerror.h"

#include <QByteArray>
#include <QString>

#include <tinyxml2.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <vector>

namespace {

// Attribute names, made once: "transform00" ... "transform23" and the like.
struct Names {
    Names() {
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 4; ++c) {
                const std::string rc = std::to_string(r) + std::to_string(c);
                transform[r * 4 + c] = "transform" + rc;
                poseTransform[r * 4 + c] = "poseTransform" + rc;
            }
        for (int i = 0; i < 3; ++i) {
            center[i] = "smartBoundingBoxCenter" + std::to_string(i);
            size[i] = "smartBoundingBoxSize" + std::to_string(i);
            position[i] = "position" + std::to_string(i);
        }
        for (int i = 0; i < 4; ++i)
            orientation[i] = "smartBoundingBoxOrientation" + std::to_string(i);
    }
    std::string transform[12], poseTransform[12], center[3], size[3], orientation[4], position[3];
};

const Names& names() {
    static const Names n;
    return n;
}

// tinyxml2's printer in its indented form (four spaces per level, an element without
// children closed in its start tag) writing into a string that grows with the document,
// so that no large buffer is copied as it grows.
class StringPrinter : public tinyxml2::XMLPrinter {
public:
    explicit StringPrinter(std::string& out) : tinyxml2::XMLPrinter(nullptr, false, 0), out_(out) {}

    // An attribute of the element just opened, its value escaped as the printer's own
    // PushAttribute does, and in addition every control character as a numeric character
    // reference: a raw carriage return would read back as a line feed, and raw control
    // characters make the file unreadable to other XML parsers.
    void pushEscapedAttribute(const char* name, const char* value) {
        Putc(' ');
        Write(name);
        Write("=\"");
        const char* run = value;
        for (const char* p = value; *p; ++p) {
            const unsigned char c = static_cast<unsigned char>(*p);
            const char* entity = nullptr;
            char reference[8];
            switch (c) {
                case '"':
                    entity = "&quot;";
                    break;
                case '&':
                    entity = "&amp;";
                    break;
                case '\'':
                    entity = "&apos;";
                    break;
                case '<':
                    entity = "&lt;";
                    break;
                case '>':
                    entity = "&gt;";
                    break;
                default:
                    if (c < 0x20) {
                        std::snprintf(reference, sizeof reference, "&#%u;", unsigned(c));
                        entity = reference;
                    }
                    break;
            }
            if (!entity) continue;
            if (p > run) Write(run, static_cast<size_t>(p - run));
            Write(entity);
            run = p + 1;
        }
        Write(run);
        Putc('"');
    }

protected:
    using tinyxml2::XMLPrinter::Write;
    void Write(const char* data, size_t size) override { out_.append(data, size); }
    void Putc(char ch) override { out_.push_back(ch); }

private:
    std::string& out_;
};

// Prints the document element by element, without building a tree first.
class Printer {
public:
    explicit Printer(size_t expectedSize) : out_(text_) {
        text_.reserve(expectedSize);
        out_.PushDeclaration("xml version=\"1.0\" encoding=\"UTF-8\"");
    }

    void open(const char* name) {
        out_.OpenElement(name);
        elements_.push_back(name);
    }
    void close() {
        out_.CloseElement();
        elements_.pop_back();
    }
    void text(const char* name, const std::string& value) {
        out_.pushEscapedAttribute(name, value.c_str());
    }
    // A number the reader takes back: a NaN or an infinity is refused before anything is
    // written, so the program never leaves a project file that it cannot open again.
    void number(const std::string& name, double value) {
        if (!std::isfinite(value))
            throw ParsingError("The project was not written: " + name + " of a " +
                               elements_.back() + " element is not a finite number (" +
                               NumberText::formatDouble(value) + ")");
        out_.PushAttribute(name.c_str(), NumberText::formatDouble(value).c_str());
    }
    // The position of a constraint point without scan: NaN, and never read back.
    void unsetPosition(const std::string& name, double value) {
        out_.PushAttribute(name.c_str(), NumberText::formatDouble(value).c_str());
    }
    void integer(const char* name, long long value) {
        out_.PushAttribute(name, std::to_string(value).c_str());
    }
    // The scans the file holds; a reference to any other scan is written as 0 (none), as
    // the reader rejects an identifier that no "Scan" element carries.
    void setHeldScans(std::unordered_set<const TolvOmbrin::Scan*> scans) {
        held_ = std::move(scans);
    }
    void scanId(const char* name, const TolvOmbrin::Scan* scan) {
        // A scan's identifier within one file: the decimal address of the scan object.
        const bool held = scan && held_.count(scan) > 0;
        out_.PushAttribute(
            name,
            held ? std::to_string(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(scan))).c_str()
                 : "0");
    }
    void transform(const std::string (&attributeNames)[12], const TolvOmbrin::Scan::Transform& t) {
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 4; ++c) number(attributeNames[r * 4 + c], t(r, c));
    }
    std::string take() { return std::move(text_); }
    bool holds(const TolvOmbrin::Scan* scan) const { return scan && held_.count(scan) > 0; }

private:
    std::string text_;
    StringPrinter out_;
    std::unordered_set<const TolvOmbrin::Scan*> held_;
    std::vector<const char*> elements_;  // the open elements, innermost last
};

void writeSet(Printer& p, const char* name, const ScanSet& set) {
    p.open(name);
    for (const TolvOmbrin::Scan* scan : set) {
        p.open("ScanSubdivisionMember");
        p.scanId("scanId", scan);
        p.close();
    }
    p.close();
}

void writeSubdivision(Printer& p, const char* name, const ScansSubdivision& s) {
    p.open(name);
    writeSet(p, "ScansSubdivisionFirst", s.first);
    writeSet(p, "ScansSubdivisionSecond", s.second);
    p.close();
}

void writeOperation(Printer& p, const Operation& op) {
    p.open("Operation");
    p.integer("type", op.type);
    switch (op.type) {
        case Operation::BATCH:
            for (const auto& child : static_cast<const BatchOperation&>(op).operations)
                writeOperation(p, *child);
            break;
        case Operation::MERGE_SPLIT: {
            const auto& ms = static_cast<const MergeSplitOperation&>(op);
            writeSubdivision(p, "ScansBefore", ms.scansBefore);
            writeSubdivision(p, "ScansAfter", ms.scansAfter);
            break;
        }
        case Operation::ALIGNMENT: {
            const auto& al = static_cast<const AlignmentOperation&>(op);
            p.transform(names().transform, al.transform);
            for (const ScanSnapshot& snapshot : al.snapshots) {
                p.open("ScanSnapshot");
                p.scanId("scanId", snapshot.scan);
                p.transform(names().transform, snapshot.transform);
                p.close();
            }
            break;
        }
        default:
            break;  // an entry of unknown kind is written with its type only
    }
    p.close();
}

}  // namespace

std::string WorkspaceXmlWriter::toText(const WorkspaceData& data) {
    const Names& n = names();
    // About 1.5 kB per scan; constraints and operations are smaller.
    size_t scans = 0;
    for (const auto& group : data.groups) scans += group->scans.size();
    Printer p(4096 + 1600 * scans + 300 * data.constraints.size() + 800 * data.operations.size());
    std::unordered_set<const TolvOmbrin::Scan*> held;
    for (const auto& group : data.groups)
        for (const auto& scan : group->scans) held.insert(scan.get());
    p.setHeldScans(std::move(held));
    p.open("Workspace");
    p.text("version", data.version);
    p.number("accuracy", data.accuracy);
    p.text("unitOfMeasurement", data.unitOfMeasurement);

    if (!data.groups.empty()) {
        p.open("Groups");
        for (const auto& group : data.groups) {
            p.open("Group");
            p.text("name", group->name);
            for (const auto& scan : group->scans) {
                p.open("Scan");
                p.scanId("id", scan.get());
                p.text("filePath", scan->filePath);
                p.integer("index", scan->getIndex());
                p.text("bubbleViewFilePath", scan->bubbleViewFilePath);
                p.transform(n.transform, scan->transform);
                p.transform(n.poseTransform, scan->poseTransform);
                const auto& box = scan->smartBoundingBox;
                for (int i = 0; i < 3; ++i) p.number(n.center[i], box.center[i]);
                for (int i = 0; i < 3; ++i) p.number(n.size[i], box.size[i]);
                for (int i = 0; i < 4; ++i) p.number(n.orientation[i], box.orientation[i]);
                p.close();
            }
            p.close();
        }
        p.close();
    }

    if (!data.constraints.empty()) {
        p.open("Constraints");
        for (const auto& constraint : data.constraints) {
            p.open("Constraint");
            p.integer("color", constraint->color);
            for (const Constraint::Point& point : constraint->points) {
                p.open("Point");
                p.scanId("scanId", point.scan);
                for (int i = 0; i < 3; ++i) {
                    if (p.holds(point.scan))
                        p.number(n.position[i], point.position[i]);
                    else
                        p.unsetPosition(n.position[i], point.position[i]);
                }
                p.close();
            }
            p.close();
        }
        p.close();
    }

    if (!data.operations.empty()) {
        p.open("Operations");
        for (const auto& op : data.operations) writeOperation(p, *op);
        p.close();
    }
    p.close();
    return p.take();
}

void WorkspaceXmlWriter::write(const WorkspaceData& data, const std::string& fileName,
                               TolvPlatform::TargetLinks links) {
    const std::string text = toText(data);
    try {
        AtomicFileWriter::write(QString::fromStdString(fileName),
                                QByteArray::fromRawData(text.data(), static_cast<int>(text.size())),
                                links);
    } catch (const std::runtime_error& e) {
        // The XML library's text for a file it cannot write, followed by the reason.
        const int id = tinyxml2::XML_ERROR_FILE_COULD_NOT_BE_OPENED;
        char head[128];
        std::snprintf(
            head, sizeof head, "Error=%s ErrorID=%d (0x%x) Line number=%d",
            tinyxml2::XMLDocument::ErrorIDToName(tinyxml2::XML_ERROR_FILE_COULD_NOT_BE_OPENED), id,
            static_cast<unsigned>(id), 0);
        throw ParsingError(std::string(head) + ": filename=" + fileName + " (" + e.what() + ")");
    }
}
