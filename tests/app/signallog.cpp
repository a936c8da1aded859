/*
 * Turns the signals of a workspace document into text lines, so that a test can compare a whole
 * sequence of signals with a list of strings. The constructor makes one connection per signal, and
 * each handler formats its arguments and appends one line to entries. The handlers run directly
 * inside the emitting call, so the lines stand in the order of emission. Signals emitted before
 * the log exists are not recorded, which lets a test finish its setup first. The connection
 * handles are kept so that the destructor can end the recording.
 */
#include "tests/app/signallog.h"

#include "app/workspace/workspacedocument.h"

namespace {

QString s(int v) {
    return QString::number(v);
}
// The role is written as its underlying number: a change to the MOVING point of constraint 0 is
// logged as "constraintPointScanChanged(0,1)".
QString s(RegistrationRole r) {
    return QString::number(static_cast<int>(r));
}

}  // namespace

SignalLog::SignalLog(WorkspaceDocument& d) {
    using D = WorkspaceDocument;
    // Every handler below copies this lambda and with it the pointer to this log. The log must
    // therefore stay at its address while connected; a copy of it would not receive the entries.
    auto add = [this](const QString& e) { entries << e; };
    auto& c = connections_;
    // No receiver object is passed, so Qt ties the connection to the document alone and would not
    // drop it when the log dies. Keeping the handle is what makes the later disconnect possible.
    c.push_back(QObject::connect(&d, &D::filePathChanged,
                                 [=](QString v) { add("filePathChanged(" + v + ")"); }));
    c.push_back(QObject::connect(&d, &D::versionChanged,
                                 [=](QString v) { add("versionChanged(" + v + ")"); }));
    // 17 significant digits are enough to tell any two doubles apart: 0.1 + 0.2 is logged as
    // 0.30000000000000004 and not as 0.3, while a plain 0 stays "0".
    c.push_back(QObject::connect(&d, &D::accuracyChanged, [=](double v) {
        add("accuracyChanged(" + QString::number(v, 'g', 17) + ")");
    }));
    c.push_back(QObject::connect(&d, &D::unitOfMeasurementChanged,
                                 [=](QString v) { add("unitOfMeasurementChanged(" + v + ")"); }));
    c.push_back(QObject::connect(&d, &D::groupAboutToBeInserted,
                                 [=](int i) { add("groupAboutToBeInserted(" + s(i) + ")"); }));
    // The group pointer is left out of the text, since an address would differ from run to run and
    // could not be compared.
    c.push_back(QObject::connect(&d, &D::groupInserted, [=](int i, TolvOmbrin::ScansGroup*) {
        add("groupInserted(" + s(i) + ")");
    }));
    c.push_back(QObject::connect(
        &d, &D::groupAboutToBeRemoved,
        [=](int i, TolvOmbrin::ScansGroup*) { add("groupAboutToBeRemoved(" + s(i) + ")"); }));
    c.push_back(
        QObject::connect(&d, &D::groupRemoved, [=](int i) { add("groupRemoved(" + s(i) + ")"); }));
    c.push_back(QObject::connect(&d, &D::groupNameChanged, [=](int i, QString n) {
        add("groupNameChanged(" + s(i) + "," + n + ")");
    }));
    c.push_back(QObject::connect(&d, &D::scanAboutToBeInserted, [=](int g, int k) {
        add("scanAboutToBeInserted(" + s(g) + "," + s(k) + ")");
    }));
    c.push_back(QObject::connect(&d, &D::scanInserted, [=](int g, int k, TolvOmbrin::Scan*) {
        add("scanInserted(" + s(g) + "," + s(k) + ")");
    }));
    c.push_back(
        QObject::connect(&d, &D::scanAboutToBeRemoved, [=](int g, int k, TolvOmbrin::Scan*) {
            add("scanAboutToBeRemoved(" + s(g) + "," + s(k) + ")");
        }));
    c.push_back(QObject::connect(
        &d, &D::scanRemoved, [=](int g, int k) { add("scanRemoved(" + s(g) + "," + s(k) + ")"); }));
    // Only the group index is logged. A test that cares about the matrix has to read it from the
    // scans.
    c.push_back(QObject::connect(
        &d, &D::transformAppliedToGroup,
        [=](int g, TolvOmbrin::Scan::Transform) { add("transformAppliedToGroup(" + s(g) + ")"); }));
    c.push_back(QObject::connect(&d, &D::scanFilePathChanged, [=](int g, int k, QString p) {
        add("scanFilePathChanged(" + s(g) + "," + s(k) + "," + p + ")");
    }));
    c.push_back(QObject::connect(&d, &D::scanIndexChanged, [=](int g, int k, int i) {
        add("scanIndexChanged(" + s(g) + "," + s(k) + "," + s(i) + ")");
    }));
    c.push_back(
        QObject::connect(&d, &D::scanBubbleViewFilePathChanged, [=](int g, int k, QString p) {
            add("scanBubbleViewFilePathChanged(" + s(g) + "," + s(k) + "," + p + ")");
        }));
    c.push_back(QObject::connect(&d, &D::scanPoseTransformChanged,
                                 [=](int g, int k, TolvOmbrin::Scan::Transform) {
                                     add("scanPoseTransformChanged(" + s(g) + "," + s(k) + ")");
                                 }));
    c.push_back(QObject::connect(&d, &D::scanTransformChanged,
                                 [=](int g, int k, TolvOmbrin::Scan::Transform) {
                                     add("scanTransformChanged(" + s(g) + "," + s(k) + ")");
                                 }));
    c.push_back(QObject::connect(&d, &D::scanSmartBoundingBoxChanged,
                                 [=](int g, int k, TolvOmbrin::Scan::BoundingBox) {
                                     add("scanSmartBoundingBoxChanged(" + s(g) + "," + s(k) + ")");
                                 }));
    // An inserted constraint gives this single entry; unlike groups and scans, it has no
    // "AboutToBe" entry before it.
    c.push_back(QObject::connect(&d, &D::constraintInserted, [=](int i, Constraint*) {
        add("constraintInserted(" + s(i) + ")");
    }));
    c.push_back(QObject::connect(&d, &D::constraintAboutToBeRemoved, [=](int i, Constraint*) {
        add("constraintAboutToBeRemoved(" + s(i) + ")");
    }));
    c.push_back(QObject::connect(&d, &D::constraintRemoved,
                                 [=](int i) { add("constraintRemoved(" + s(i) + ")"); }));
    c.push_back(QObject::connect(&d, &D::constraintColorChanged, [=](int i, uint) {
        add("constraintColorChanged(" + s(i) + ")");
    }));
    c.push_back(QObject::connect(&d, &D::constraintPointScanAboutToBeChanged,
                                 [=](int i, RegistrationRole r, TolvOmbrin::Scan*) {
                                     add("constraintPointScanAboutToBeChanged(" + s(i) + "," +
                                         s(r) + ")");
                                 }));
    c.push_back(QObject::connect(&d, &D::constraintPointScanChanged,
                                 [=](int i, RegistrationRole r, TolvOmbrin::Scan*) {
                                     add("constraintPointScanChanged(" + s(i) + "," + s(r) + ")");
                                 }));
    c.push_back(QObject::connect(
        &d, &D::constraintPointPositionChanged, [=](int i, RegistrationRole r, Eigen::Vector3d) {
            add("constraintPointPositionChanged(" + s(i) + "," + s(r) + ")");
        }));
    c.push_back(QObject::connect(&d, &D::operationInserted, [=](int i, Operation*) {
        add("operationInserted(" + s(i) + ")");
    }));
    // This is the one entry a removed operation leaves, so expected lists must not hold a matching
    // "operationRemoved".
    c.push_back(QObject::connect(&d, &D::operationAboutToBeRemoved, [=](int i, Operation*) {
        add("operationAboutToBeRemoved(" + s(i) + ")");
    }));
}

SignalLog::~SignalLog() {
    // The handlers write into entries through this, so they must be cut off before the members are
    // destroyed. If the document was destroyed first, its connections are already gone and
    // disconnect() just returns false.
    for (auto& c : connections_) QObject::disconnect(c);
}
