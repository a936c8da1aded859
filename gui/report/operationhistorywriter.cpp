/*
 * Writes operations into a text document as indented paragraphs and two-column tables, all through
 * one cursor. writeOperation chooses the layout by the operation's type and calls itself for the
 * children of a batch. The shared m_depth carries the indent down to beginBlock, and the cursor
 * must stand behind the last thing written before the next paragraph starts.
 */
#include "gui/report/operationhistorywriter.h"

#include "app/workspace/operation.h"
#include "gui/report/processingreport.h"
#include "gui/report/reportformats.h"

#include <QCoreApplication>
#include <QTextTable>

namespace {

QString tr(const char* text) {
    return QCoreApplication::translate("ProcessingReport", text);
}

}  // namespace

OperationHistoryWriter::OperationHistoryWriter(const QTextCursor& cursor, int depth)
    : m_cursor(cursor), m_depth(depth) {}

void OperationHistoryWriter::beginBlock() {
    QTextBlockFormat format = ReportFormats::body();
    // The indent counts steps: under a batch written at depth 0 a child gets 1, and a child of a
    // nested batch gets 2.
    format.setIndent(m_depth);
    m_cursor.insertBlock(format);
}

void OperationHistoryWriter::writeScanSets(const QString& heading, const QString& first,
                                           const QString& second) {
    beginBlock();
    m_cursor.insertText(heading, ReportFormats::plain());
    QTextTable* table = m_cursor.insertTable(1, 2, ReportFormats::plainTable());
    QTextCharFormat cellFormat = ReportFormats::lightRow();
    cellFormat.setVerticalAlignment(QTextCharFormat::AlignMiddle);
    const QString texts[2] = {first, second};
    for (int column = 0; column < 2; ++column) {
        QTextTableCell cell = table->cellAt(0, column);
        cell.setFormat(cellFormat);
        // A label of several scans holds line feeds, which insertText turns into separate
        // paragraphs within the cell.
        cell.firstCursorPosition().insertText(texts[column], ReportFormats::plain());
    }
    // insertTable leaves the cursor in the first cell, so without this move the next paragraph
    // would land inside the table.
    m_cursor.movePosition(QTextCursor::End);
}

void OperationHistoryWriter::writeOperation(const Operation* operation) {
    if (!operation) return;
    switch (operation->type) {
        case Operation::BATCH: {
            beginBlock();
            m_cursor.insertText(tr("Batch operation"), ReportFormats::bold());
            // Raised only around the children, so that whatever follows the batch gets the batch's
            // own indent again.
            ++m_depth;
            for (const auto& child : static_cast<const BatchOperation*>(operation)->operations)
                writeOperation(child.get());
            --m_depth;
            break;
        }
        case Operation::MERGE_SPLIT: {
            const auto* mergeSplit = static_cast<const MergeSplitOperation*>(operation);
            beginBlock();
            m_cursor.insertText(tr("Merge/Split operation"), ReportFormats::bold());
            writeScanSets(tr("Before"), scanSetLabel(mergeSplit->scansBefore.first),
                          scanSetLabel(mergeSplit->scansBefore.second));
            writeScanSets(tr("After"), scanSetLabel(mergeSplit->scansAfter.first),
                          scanSetLabel(mergeSplit->scansAfter.second));
            break;
        }
        case Operation::ALIGNMENT: {
            const auto* alignment = static_cast<const AlignmentOperation*>(operation);
            beginBlock();
            m_cursor.insertText(tr("Alignment operation"), ReportFormats::bold());
            beginBlock();
            const TolvOmbrin::Scan* fixed = alignment->snapshots[0].scan;
            const TolvOmbrin::Scan* moving = alignment->snapshots[1].scan;
            // The two-argument arg fills both places in one pass, so a "%2" in a file name stays
            // as it is. A null scan gives an empty name.
            m_cursor.insertText(tr("%1 aligned with %2")
                                    .arg(fixed ? scanLabel(*fixed) : QString(),
                                         moving ? scanLabel(*moving) : QString()),
                                ReportFormats::plain());
            break;
        }
        default:
            break;
    }
}
