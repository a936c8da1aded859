#pragma once

#include <QUndoCommand>

// A run of accuracy edits merges into one undo step that restores the value from before it.
class SetAccuracyCommand : public QUndoCommand {
public:
    explicit SetAccuracyCommand(double accuracy);
    ~SetAccuracyCommand() override;

    void undo() override;
    void redo() override;
    int id() const override { return 1000; }
    bool mergeWith(const QUndoCommand* other) override;

private:
    double oldAccuracy;
    double newAccuracy;
};
