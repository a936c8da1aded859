#pragma once

#include <QTextCursor>

class Operation;

// Lists a group's operations in its report section: batches with their children indented
// one step deeper, merges and splits with their scan sets before and after, alignments with
// their fixed and moving scans. Lives while one section is written.
class OperationHistoryWriter {
public:
    explicit OperationHistoryWriter(const QTextCursor& cursor, int depth = 0);

    void writeOperation(const Operation* operation);

    const QTextCursor& cursor() const { return m_cursor; }

private:
    void beginBlock();
    void writeScanSets(const QString& heading, const QString& first, const QString& second);

    QTextCursor m_cursor;  // a copy of the section's cursor
    int m_depth;
};
