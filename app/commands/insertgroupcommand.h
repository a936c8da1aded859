/*
 * Undo step that adds a scan group, alone or as part of a larger step.
 */
#pragma once

#include "tolvmvs/src/tolvombrin/scan/scansgroup.h"

#include <QUndoCommand>

#include <memory>

class InsertGroupCommand : public QUndoCommand {
public:
    InsertGroupCommand(int index, std::shared_ptr<TolvOmbrin::ScansGroup> group,
                       QUndoCommand* parent = nullptr);
    ~InsertGroupCommand() override;

    void undo() override;
    void redo() override;

private:
    int index;
    /* Keeps the group alive for redo while it is out of the document. */
    std::shared_ptr<TolvOmbrin::ScansGroup> group;
};
