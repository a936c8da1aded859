#include "gui/report/reportpages.h"

#include <QAbstractTextDocumentLayout>
#include <QFontMetricsF>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextTable>

#include <cmath>

namespace ReportPages {

namespace {

constexpr double kMarginCm = 2.0;
// How many lines above a table may go with it to the next page: a subtitle, its caption
// and the empty line between them.
constexpr int kLeadBlocks = 3;

double marginPixels(int dpi) {
    return kMarginCm / 2.54 * dpi;
}

bool holdsImage(const QTextBlock& block) {
    for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it)
        if (it.fragment().charFormat().isImageFormat()) return true;
    return false;
}

// The first of the lines that introduce the table: the plain blocks of the root frame just
// above it, up to kLeadBlocks of them, stopping after a block that starts a page anyway and
// before a picture or another table. The table's own first block when there is none.
QTextBlock leadOf(const QTextDocument& document, const QTextTable& table) {
    QTextBlock lead = document.findBlock(table.firstPosition());
    QTextBlock above = lead.previous();
    for (int n = 0; n < kLeadBlocks && above.isValid(); ++n, above = above.previous()) {
        if (document.frameAt(above.position()) != document.rootFrame() || holdsImage(above)) break;
        lead = above;
        if (above.blockFormat().pageBreakPolicy() & QTextFormat::PageBreak_AlwaysBefore) break;
    }
    return lead;
}

int pageOf(double y, double pageHeight) {
    return int(std::floor(y / pageHeight));
}

// Sets the document's page margins to `margin` printer pixels. The layout reads frame
// margins in screen pixels and scales them to the device, so the scale is measured: the
// first block's top is the top margin as laid out.
double setMargins(QTextDocument& document, double margin) {
    QTextFrameFormat format = document.rootFrame()->frameFormat();
    const double probe = 100.0;
    format.setMargin(probe);
    format.setPadding(0);
    format.setBorder(0);
    document.rootFrame()->setFrameFormat(format);
    const double laidOut = document.documentLayout()->blockBoundingRect(document.begin()).top();
    const double scale = laidOut > 0 ? laidOut / probe : 1.0;
    format.setMargin(margin / scale);
    document.rootFrame()->setFrameFormat(format);
    return document.documentLayout()->blockBoundingRect(document.begin()).top();
}

// The page margin of a paginated document, in the layout's pixels.
double marginOf(const QTextDocument& document) {
    return document.documentLayout()->blockBoundingRect(document.begin()).top();
}

}  // namespace

void paginate(QTextDocument& document, QPagedPaintDevice& printer) {
    QAbstractTextDocumentLayout* layout = document.documentLayout();
    layout->setPaintDevice(&printer);
    const double height = printer.height();
    document.setPageSize(QSizeF(printer.width(), height));
    const double margin = setMargins(document, marginPixels(printer.logicalDpiY()));

    QTextFrame* root = document.rootFrame();
    for (QTextFrame* frame : root->childFrames()) {
        auto* table = qobject_cast<QTextTable*>(frame);
        if (!table) continue;
        const QTextBlock lead = leadOf(document, *table);
        const double top = layout->blockBoundingRect(lead).top();
        const QRectF box = layout->frameBoundingRect(table);
        const int first = pageOf(top, height);
        // A break before the lead helps only when the lead is not already at a page's top
        // and the lead and the table fit on one page.
        const bool cut = pageOf(box.bottom() - 1.0, height) != first;
        const bool atPageTop = top - first * height < margin + 1.0;
        if (!cut || atPageTop || box.bottom() - top > height - 2 * margin) continue;
        if (document.frameAt(lead.position()) == table) {
            QTextTableFormat format = table->format();
            format.setPageBreakPolicy(QTextFormat::PageBreak_AlwaysBefore);
            table->setFormat(format);
        } else {
            QTextBlockFormat format;
            format.setPageBreakPolicy(QTextFormat::PageBreak_AlwaysBefore);
            QTextCursor(lead).mergeBlockFormat(format);
        }
    }
}

void print(QTextDocument& document, QPagedPaintDevice& printer) {
    QPainter painter(&printer);
    if (!painter.isActive()) return;
    paginate(document, printer);

    QAbstractTextDocumentLayout* layout = document.documentLayout();
    const QSizeF page = document.pageSize();
    const double margin = marginOf(document);
    const QFont numberFont = document.defaultFont();
    const QFontMetricsF metrics(numberFont, &printer);
    const double numberBaseline =
        page.height() - margin + metrics.ascent() + 5.0 * printer.logicalDpiY() / 72.0;
    const int pages = document.pageCount();
    for (int index = 0; index < pages; ++index) {
        if (index > 0 && !printer.newPage()) return;
        painter.save();
        painter.translate(0, -index * page.height());
        const QRectF view(0, index * page.height(), page.width(), page.height());
        painter.setClipRect(view);
        QAbstractTextDocumentLayout::PaintContext context;
        context.clip = view;
        // Black text on paper, whatever the desktop's palette says.
        context.palette.setColor(QPalette::Text, Qt::black);
        layout->draw(&painter, context);
        painter.restore();

        const QString number = QString::number(index + 1);
        painter.setFont(numberFont);
        painter.drawText(
            QPointF(page.width() - margin - metrics.horizontalAdvance(number), numberBaseline),
            number);
    }
}

}  // namespace ReportPages
