#include "app/workspace/workspacexmlwriter.h"

#include "app/workspace/atomicfilewriter.h"
#include "app/workspace/numbertext.h"
#include "app/workspace/parsingerror.h"

#include <QByteArray>
#include <QString>

#include <tinyxml2.h>

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>

using tinyxml2::XMLElement;

namespace {

// A scan's identifier within one file: the decimal address of the scan object.
std::string scanId(const TolvOmbrin::Scan* scan) {
    return std::to_string(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(scan)));
}

void setDouble(XMLElement* e, const std::string& name, double value) {
    e->SetAttribute(name.c_str(), NumberText::formatDouble(value).c_str());
}

void setTransform(XMLElement* e, const char* prefix, const TolvOmbrin::Scan::Transform& t) {
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c)
            setDouble(e, prefix + std::to_string(r) + std::to_string(c), t(r, c));
}

void writeSet(tinyxml2::XMLDocument& doc, XMLElement* parent, const char* name,
              const ScanSet& set) {
    XMLElement* e = parent->InsertNewChildElement(name);
    for (const TolvOmbrin::Scan* scan : set)
        e->InsertNewChildElement("ScanSubdivisionMember")
            ->SetAttribute("scanId", scan ? scanId(scan).c_str() : "0");
    (void)doc;
}

void writeSubdivision(tinyxml2::XMLDocument& doc, XMLElement* parent, const char* name,
                      const ScansSubdivision& s) {
    XMLElement* e = parent->InsertNewChildElement(name);
    writeSet(doc, e, "ScansSubdivisionFirst", s.first);
    writeSet(doc, e, "ScansSubdivisionSecond", s.second);
}

void writeOperation(tinyxml2::XMLDocument& doc, XMLElement* parent, const Operation& op) {
    XMLElement* e = parent->InsertNewChildElement("Operation");
    e->SetAttribute("type", std::to_string(op.type).c_str());
    switch (op.type) {
        case Operation::BATCH:
            for (const auto& child : static_cast<const BatchOperation&>(op).operations)
                writeOperation(doc, e, *child);
            break;
        case Operation::MERGE_SPLIT: {
            const auto& ms = static_cast<const MergeSplitOperation&>(op);
            writeSubdivision(doc, e, "ScansBefore", ms.scansBefore);
            writeSubdivision(doc, e, "ScansAfter", ms.scansAfter);
            break;
        }
        case Operation::ALIGNMENT: {
            const auto& al = static_cast<const AlignmentOperation&>(op);
            setTransform(e, "transform", al.transform);
            for (const ScanSnapshot& snapshot : al.snapshots) {
                XMLElement* s = e->InsertNewChildElement("ScanSnapshot");
                s->SetAttribute("scanId", snapshot.scan ? scanId(snapshot.scan).c_str() : "0");
                setTransform(s, "transform", snapshot.transform);
            }
            break;
        }
        default:
            break;  // an entry of unknown kind is written with its type only
    }
}

}  // namespace

std::string WorkspaceXmlWriter::toText(const WorkspaceData& data) {
    tinyxml2::XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
    doc.InsertEndChild(doc.NewDeclaration());
    XMLElement* root = doc.NewElement("Workspace");
    doc.InsertEndChild(root);
    root->SetAttribute("version", data.version.c_str());
    setDouble(root, "accuracy", data.accuracy);
    root->SetAttribute("unitOfMeasurement", data.unitOfMeasurement.c_str());

    if (!data.groups.empty()) {
        XMLElement* groups = root->InsertNewChildElement("Groups");
        for (const auto& group : data.groups) {
            XMLElement* g = groups->InsertNewChildElement("Group");
            g->SetAttribute("name", group->name.c_str());
            for (const auto& scan : group->scans) {
                XMLElement* s = g->InsertNewChildElement("Scan");
                s->SetAttribute("id", scanId(scan.get()).c_str());
                s->SetAttribute("filePath", scan->filePath.c_str());
                s->SetAttribute("index", std::to_string(scan->getIndex()).c_str());
                s->SetAttribute("bubbleViewFilePath", scan->bubbleViewFilePath.c_str());
                setTransform(s, "transform", scan->transform);
                setTransform(s, "poseTransform", scan->poseTransform);
                const auto& box = scan->smartBoundingBox;
                for (int i = 0; i < 3; ++i)
                    setDouble(s, "smartBoundingBoxCenter" + std::to_string(i), box.center[i]);
                for (int i = 0; i < 3; ++i)
                    setDouble(s, "smartBoundingBoxSize" + std::to_string(i), box.size[i]);
                for (int i = 0; i < 4; ++i)
                    setDouble(s, "smartBoundingBoxOrientation" + std::to_string(i),
                              box.orientation[i]);
            }
        }
    }

    if (!data.constraints.empty()) {
        XMLElement* constraints = root->InsertNewChildElement("Constraints");
        for (const auto& constraint : data.constraints) {
            XMLElement* c = constraints->InsertNewChildElement("Constraint");
            c->SetAttribute("color", std::to_string(constraint->color).c_str());
            for (const Constraint::Point& point : constraint->points) {
                XMLElement* p = c->InsertNewChildElement("Point");
                p->SetAttribute("scanId", point.scan ? scanId(point.scan).c_str() : "0");
                for (int i = 0; i < 3; ++i)
                    setDouble(p, "position" + std::to_string(i), point.position[i]);
            }
        }
    }

    if (!data.operations.empty()) {
        XMLElement* operations = root->InsertNewChildElement("Operations");
        for (const auto& op : data.operations) writeOperation(doc, operations, *op);
    }

    tinyxml2::XMLPrinter printer(nullptr, false, 0);
    doc.Print(&printer);
    return std::string(printer.CStr(), static_cast<size_t>(printer.CStrSize() - 1));
}

void WorkspaceXmlWriter::write(const WorkspaceData& data, const std::string& fileName) {
    const std::string text = toText(data);
    try {
        AtomicFileWriter::write(QString::fromStdString(fileName),
                                QByteArray(text.data(), static_cast<int>(text.size())));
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
