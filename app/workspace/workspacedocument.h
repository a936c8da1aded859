#pragma once

#include "app/workspace/constraint.h"
#include "app/workspace/operation.h"
#include "app/workspace/registrationrole.h"
#include "app/workspace/workspacedata.h"
#include "tolvmvs/src/tolvombrin/scan/scansgroup.h"

#include <QObject>
#include <QString>

#include <Eigen/Core>

#include <memory>

Q_DECLARE_METATYPE(TolvOmbrin::GroupPtrVector)
Q_DECLARE_METATYPE(ConstraintPtrVector)
Q_DECLARE_METATYPE(OperationPtrVector)
Q_DECLARE_METATYPE(TolvOmbrin::ScansGroup*)
Q_DECLARE_METATYPE(TolvOmbrin::Scan*)
Q_DECLARE_METATYPE(TolvOmbrin::Scan::Transform)
Q_DECLARE_METATYPE(TolvOmbrin::Scan::BoundingBox)
Q_DECLARE_METATYPE(Eigen::Vector3d)

// Registers the project model's types with Qt's meta-type system under every name that
// signals use; safe to call more than once.
void registerWorkspaceMetaTypes();

// The open project: file path, format version, accuracy and unit, groups of scans,
// constraints and the history of operations. Changes arrive through the mutators (called
// by the undo commands), each of which stores and signals a value only when it differs from
// the stored one. Lives on the GUI thread; no lock.
//
// Index arguments are checked: an index outside 0..count-1 throws
// std::out_of_range("invalid vector<T> subscript") and a role other than 0 or 1
// std::out_of_range("invalid array<T, N> subscript"), both before anything changes.
class WorkspaceDocument : public QObject {
    Q_OBJECT
    Q_PROPERTY(
        QString filePath READ filePath WRITE setFilePath RESET resetFilePath NOTIFY filePathChanged)
    Q_PROPERTY(
        QString version READ version WRITE setVersion RESET resetVersion NOTIFY versionChanged)
    Q_PROPERTY(
        double accuracy READ accuracy WRITE setAccuracy RESET resetAccuracy NOTIFY accuracyChanged)
    Q_PROPERTY(QString unitOfMeasurement READ unitOfMeasurement WRITE setUnitOfMeasurement RESET
                   resetUnitOfMeasurement NOTIFY unitOfMeasurementChanged)
    Q_PROPERTY(TolvOmbrin::GroupPtrVector groups READ groups WRITE assignGroups RESET resetGroups)
    Q_PROPERTY(ConstraintPtrVector constraints READ constraints WRITE assignConstraints RESET
                   resetConstraints)
    Q_PROPERTY(
        OperationPtrVector operations READ operations WRITE assignOperations RESET resetOperations)

public:
    WorkspaceDocument();
    ~WorkspaceDocument() override;

    const QString& filePath() const { return m_filePath; }
    const QString& version() const { return m_version; }
    double accuracy() const { return m_accuracy; }
    const QString& unitOfMeasurement() const { return m_unitOfMeasurement; }
    const TolvOmbrin::GroupPtrVector& groups() const { return m_groups; }
    const ConstraintPtrVector& constraints() const { return m_constraints; }
    const OperationPtrVector& operations() const { return m_operations; }

    void setFilePath(const QString& filePath);
    void setVersion(const QString& version);
    void setAccuracy(double accuracy);
    void setUnitOfMeasurement(const QString& unitOfMeasurement);
    void resetFilePath() { setFilePath(QString()); }
    void resetVersion();
    void resetAccuracy() { setAccuracy(0.0); }
    void resetUnitOfMeasurement() { setUnitOfMeasurement(QString()); }

    // Property writes of the vectors: replace when different, emit nothing.
    void assignGroups(const TolvOmbrin::GroupPtrVector& groups);
    void assignConstraints(const ConstraintPtrVector& constraints);
    void assignOperations(const OperationPtrVector& operations);

    // Groups.
    int groupCount() const { return static_cast<int>(m_groups.size()); }
    std::shared_ptr<TolvOmbrin::ScansGroup>& group(int index);
    void insertGroup(int index, std::shared_ptr<TolvOmbrin::ScansGroup> group);
    void removeGroup(int index);
    void resetGroups();
    void setGroupName(int index, const QString& name);

    // Scans, addressed by group index and position within the group.
    std::shared_ptr<TolvOmbrin::Scan>& scan(int groupIndex, int scanIndex);
    void insertScan(int groupIndex, int scanIndex, std::shared_ptr<TolvOmbrin::Scan> scan);
    void removeScan(int groupIndex, int scanIndex);
    void setScanFilePath(int groupIndex, int scanIndex, const QString& filePath);
    void setScanBubbleViewFilePath(int groupIndex, int scanIndex,
                                   const QString& bubbleViewFilePath);
    void setScanIndex(int groupIndex, int scanIndex, int index);
    void setScanPoseTransform(int groupIndex, int scanIndex,
                              const TolvOmbrin::Scan::Transform& poseTransform);
    void setScanTransform(int groupIndex, int scanIndex,
                          const TolvOmbrin::Scan::Transform& transform);
    void setScanSmartBoundingBox(int groupIndex, int scanIndex,
                                 const TolvOmbrin::Scan::BoundingBox& boundingBox);
    // Left-multiplies every scan transform of the group; a transform within 1e-12 of the
    // identity changes nothing and emits nothing.
    void applyTransformToGroup(int groupIndex, const TolvOmbrin::Scan::Transform& transform);
    bool findScan(const TolvOmbrin::Scan* scan, int* groupIndex, int* scanIndex) const;

    // Constraints (row = index).
    int constraintCount() const { return static_cast<int>(m_constraints.size()); }
    std::shared_ptr<Constraint>& constraint(int index);
    void insertConstraint(int index, std::shared_ptr<Constraint> constraint);
    void removeConstraint(int index);
    void resetConstraints();
    void setConstraintPointScan(int index, RegistrationRole role, TolvOmbrin::Scan* scan);
    void setConstraintPointPosition(int index, RegistrationRole role,
                                    const Eigen::Vector3d& position);

    // Operations, oldest first.
    int operationCount() const { return static_cast<int>(m_operations.size()); }
    std::shared_ptr<Operation>& operation(int index);
    void insertOperation(int index, std::shared_ptr<Operation> operation);
    void removeOperation(int index);
    void resetOperations();

    // Whole document.
    void clear();
    // Reads the project file; any failure throws (ParsingError) and leaves the document
    // exactly as it was.
    bool load(const QString& filePath);
    // The same with the file already read (WorkspaceXmlReader::read, which may run on a
    // worker thread while the window stays responsive): the document takes its content.
    bool load(const QString& filePath, WorkspaceData data);
    // Writes the project through a temporary file and an atomic rename; a failure throws
    // ParsingError and leaves the previous file and filePath untouched.
    bool save(const QString& filePath);
    // Writes "~autosave.xml" beside the project file; false (with an error log line) on
    // failure, in which case the previous autosave stays in place unchanged. A document
    // without a file path writes nothing and returns false.
    bool autosave();

    // Builds the plain value the project writer takes.
    WorkspaceData data() const;

signals:
    void filePathChanged(QString filePath);
    void versionChanged(QString version);
    void accuracyChanged(double accuracy);
    void unitOfMeasurementChanged(QString unitOfMeasurement);
    void groupAboutToBeInserted(int index);
    void groupInserted(int index, TolvOmbrin::ScansGroup* group);
    void groupAboutToBeRemoved(int index, TolvOmbrin::ScansGroup* group);
    void groupRemoved(int index);
    void groupNameChanged(int index, QString name);
    void scanAboutToBeInserted(int groupIndex, int scanIndex);
    void scanInserted(int groupIndex, int scanIndex, TolvOmbrin::Scan* scan);
    void scanAboutToBeRemoved(int groupIndex, int scanIndex, TolvOmbrin::Scan* scan);
    void scanRemoved(int groupIndex, int scanIndex);
    void transformAppliedToGroup(int groupIndex, TolvOmbrin::Scan::Transform transform);
    void scanFilePathChanged(int groupIndex, int scanIndex, QString filePath);
    void scanIndexChanged(int groupIndex, int scanIndex, int index);
    void scanBubbleViewFilePathChanged(int groupIndex, int scanIndex, QString bubbleViewFilePath);
    void scanPoseTransformChanged(int groupIndex, int scanIndex,
                                  TolvOmbrin::Scan::Transform poseTransform);
    void scanTransformChanged(int groupIndex, int scanIndex, TolvOmbrin::Scan::Transform transform);
    void scanSmartBoundingBoxChanged(int groupIndex, int scanIndex,
                                     TolvOmbrin::Scan::BoundingBox boundingBox);
    void constraintInserted(int index, Constraint* constraint);
    void constraintAboutToBeRemoved(int index, Constraint* constraint);
    void constraintRemoved(int index);
    void constraintColorChanged(int index, uint color);
    void constraintPointScanAboutToBeChanged(int index, RegistrationRole role,
                                             TolvOmbrin::Scan* scan);
    void constraintPointScanChanged(int index, RegistrationRole role, TolvOmbrin::Scan* scan);
    void constraintPointPositionChanged(int index, RegistrationRole role, Eigen::Vector3d position);
    void operationInserted(int index, Operation* operation);
    void operationAboutToBeRemoved(int index, Operation* operation);

private:
    TolvOmbrin::ScansGroup& checkedGroup(int groupIndex);

    // All GUI thread; see the class comment.
    QString m_filePath;
    QString m_version;
    double m_accuracy = 0.0;
    QString m_unitOfMeasurement;
    TolvOmbrin::GroupPtrVector m_groups;
    ConstraintPtrVector m_constraints;
    OperationPtrVector m_operations;
};
