/*
 * Builds the Qt formats of the report's headings, text and tables, and writes lines, rules and
 * table cells with them. Each format function returns a fresh value, so a caller may change its
 * copy without touching the others. Rows go through writeCell(); the header row takes its own path
 * because it also changes paragraph alignment. The row writers expect a table that already has the
 * rows and columns they fill.
 */
#include "gui/report/reportformats.h"

#include <QBrush>
#include <QColor>
#include <QFont>
#include <QTextCursor>
#include <QTextLength>
#include <QTextTable>

namespace ReportFormats {

namespace {

QColor grey(double level) {
    return QColor::fromRgbF(level, level, level, 1.0);
}

QTextCharFormat sized(double points) {
    QTextCharFormat format;
    format.setFontPointSize(points);
    format.setFontWeight(QFont::Bold);
    return format;
}

QTextCharFormat background(double level) {
    QTextCharFormat format;
    format.setBackground(grey(level));
    return format;
}

}  // namespace

QTextBlockFormat sectionHeading() {
    QTextBlockFormat format;
    format.setHeadingLevel(2);
    format.setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    format.setPageBreakPolicy(QTextFormat::PageBreak_AlwaysBefore);
    return format;
}

QTextBlockFormat subsectionHeading() {
    QTextBlockFormat format;
    format.setHeadingLevel(3);
    format.setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    return format;
}

QTextBlockFormat body() {
    QTextBlockFormat format;
    format.setPageBreakPolicy(QTextFormat::PageBreak_Auto);
    return format;
}

QTextBlockFormat centred() {
    QTextBlockFormat format;
    format.setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    return format;
}

QTextCharFormat titleText() {
    return sized(18);
}

QTextCharFormat subtitleText() {
    return sized(14);
}

QTextCharFormat plain() {
    return QTextCharFormat();
}

QTextCharFormat bold() {
    QTextCharFormat format;
    format.setFontWeight(QFont::Bold);
    return format;
}

QTextTableFormat plainTable() {
    QTextTableFormat format;
    format.setWidth(QTextLength(QTextLength::PercentageLength, 100));
    format.setBorder(0);
    format.setCellSpacing(0);
    format.setCellPadding(2);
    return format;
}

QTextTableFormat table() {
    // Starts from plainTable() so that width, border and padding stay the same in both. Qt repeats
    // a header row at the top of each page the table runs on to.
    QTextTableFormat format = plainTable();
    format.setHeaderRowCount(1);
    return format;
}

QTextCharFormat headerCell() {
    QTextCharFormat format = background(0.85);
    format.setFontWeight(QFont::Bold);
    return format;
}

QTextCharFormat lightRow() {
    return background(0.95);
}

QTextCharFormat darkRow() {
    return background(0.9);
}

QTextCharFormat alternatingRow(int row) {
    // An odd negative row gives -1, not 0, and so is dark as well.
    return row % 2 == 0 ? lightRow() : darkRow();
}

void insertLine(QTextCursor& cursor, const QString& words, const QTextCharFormat& format) {
    // Qt turns the newline into a new block that takes over the current block's format. Called
    // right after insertBlock(), this leaves an empty block above the words.
    cursor.insertText(QStringLiteral("\n"));
    cursor.insertText(words, format);
}

void insertRule(QTextCursor& cursor) {
    cursor.insertHtml(QStringLiteral("<hr style=\"width:100%\" />"));
}

void writeCell(QTextTable& table, int row, int column, const QString& text,
               const QTextCharFormat& format) {
    QTextTableCell cell = table.cellAt(row, column);
    // The cell's format colours the whole cell; the text needs the format again for its own font.
    cell.setFormat(format);
    cell.firstCursorPosition().insertText(text, format);
}

void writeHeaderRow(QTextTable& table, const QStringList& texts) {
    const QTextCharFormat format = headerCell();
    for (int column = 0; column < texts.size(); ++column) {
        QTextTableCell cell = table.cellAt(0, column);
        cell.setFormat(format);
        QTextCursor at = cell.firstCursorPosition();
        QTextBlockFormat block = at.blockFormat();
        // Replaces the horizontal alignment bits only and keeps the vertical ones.
        block.setAlignment(Qt::AlignHCenter | (block.alignment() & Qt::AlignVertical_Mask));
        at.setBlockFormat(block);
        at.insertText(texts[column], format);
    }
}

void writeRow(QTextTable& table, int row, const QStringList& texts, int shade) {
    // The shade is separate from the row, so data under a header can start light: row 1 with shade
    // 0.
    const QTextCharFormat format = alternatingRow(shade);
    for (int column = 0; column < texts.size(); ++column)
        writeCell(table, row, column, texts[column], format);
}

}  // namespace ReportFormats
