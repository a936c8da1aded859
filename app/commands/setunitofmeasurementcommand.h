#pragma once

#include <QString>
#include <QUndoCommand>

// A run of unit edits merges into one undo step that restores the unit from before it.
class SetUnitOfMeasurementCommand : public QUndoCommand {
public:
    explicit SetUnitOfMeasurementCommand(const QString& unit);
    ~SetUnitOfMeasurementCommand() override;

    void undo() override;
    void redo() override;
    int id() const override { return 1001; }
    bool mergeWith(const QUndoCommand* other) override;

private:
    QString oldUnit;
    QString newUnit;
};
