#pragma once

#include <QString>
#include <QStringList>
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextTableFormat>

class QTextCursor;
class QTextTable;

// The formats of the processing report. Grey levels are opaque, red = green = blue.
namespace ReportFormats {

QTextBlockFormat sectionHeading();     // heading 2, centred, always a page break before
QTextBlockFormat subsectionHeading();  // heading 3, centred
QTextBlockFormat body();               // automatic page breaks
QTextBlockFormat centred();            // centred horizontally and vertically
QTextCharFormat titleText();           // 18 pt bold
QTextCharFormat subtitleText();        // 14 pt bold
QTextCharFormat plain();
QTextCharFormat bold();
QTextTableFormat table();       // full width, one header row, no border, padding 2
QTextTableFormat plainTable();  // the same without a header row
QTextCharFormat headerCell();   // bold on grey 0.85
QTextCharFormat lightRow();     // grey 0.95
QTextCharFormat darkRow();      // grey 0.9
// Light for even rows, dark for odd ones.
QTextCharFormat alternatingRow(int row);

// Starts a new line ("\n") and writes the words in the format.
void insertLine(QTextCursor& cursor, const QString& words,
                const QTextCharFormat& format = QTextCharFormat());
// A rule across the page.
void insertRule(QTextCursor& cursor);

// Gives the cell the format (its background) and writes the text in it.
void writeCell(QTextTable& table, int row, int column, const QString& text,
               const QTextCharFormat& format);
// Row 0 of a table in the header-cell format, each text centred horizontally.
void writeHeaderRow(QTextTable& table, const QStringList& texts);
// A data row whose colour alternates with `shade` (0 light, 1 dark, ...).
void writeRow(QTextTable& table, int row, const QStringList& texts, int shade);

}  // namespace ReportFormats
