#pragma once

class QPagedPaintDevice;
class QTextDocument;

// How the processing report falls on paper. The document is laid out on the printer's own
// page size, so the pages measured here are the pages printed: 2 cm margins, the page
// number at the bottom right of every page (the look of QTextDocument::print), and no table
// cut by a page break when it fits on one page — such a table starts the next page together
// with the lines just above it that introduce it. A table taller than a page runs on over
// several, repeating its header rows on each.
namespace ReportPages {

// Lays the document out on the printer's pages (page size, margins and paint device) and
// moves the tables that fit on one page but would be cut. After it, the document's layout
// shows the printed pages: page k holds the vertical range [k, k + 1) × pageSize().height().
void paginate(QTextDocument& document, QPagedPaintDevice& printer);

// paginate(), then draws every page with its number. Nothing is printed when the printer
// cannot be painted on (its output then stays empty).
void print(QTextDocument& document, QPagedPaintDevice& printer);

}  // namespace ReportPages
