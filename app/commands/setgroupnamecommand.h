/*
 * Undo step that keeps a group's index with its old and new names, to switch between them.
 */
#pragma once

#include <QString>
#include <QUndoCommand>

class SetGroupNameCommand : public QUndoCommand {
public:
    SetGroupNameCommand(int groupIndex, const QString& name);
    ~SetGroupNameCommand() override;

    void undo() override;
    void redo() override;

private:
    int groupIndex;
    QString oldName;
    QString newName;
};
