/*
 * Shows the values gathered by the earlier pages as a read-only HTML report. They are fetched by
 * field name, so the names here must match those the other pages register.
 */
#include "gui/wizards/projectwizardsummarypage.h"

#include <QLocale>
#include <QTextEdit>
#include <QVBoxLayout>

ProjectWizardSummaryPage::ProjectWizardSummaryPage(QWidget* parent) : QWizardPage(parent) {
    m_view = new QTextEdit(this);
    m_view->setReadOnly(true);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_view);
    setTitle(tr("Summary"));
    setSubTitle(tr("Review the project details."));
    setFinalPage(true);
}

// Runs each time Next leads here, so changes made after going back appear in the rebuilt report.
void ProjectWizardSummaryPage::initializePage() {
    // Names and paths are the user's text, shown as text: escaped before they go into HTML.
    const auto text = [this](const char* name) {
        return field(QLatin1String(name)).toString().toHtmlEscaped();
    };
    // Escapes only the label; the value must arrive ready for HTML.
    const auto item = [](const QString& label, const QString& value) {
        return QStringLiteral("<li><strong>%1</strong> %2</li>").arg(label.toHtmlEscaped(), value);
    };
    QString html = QStringLiteral("<h3>%1</h3>").arg(text("projectName"));
    html += QStringLiteral("<ul>");
    html += item(tr("Project path:"), text("projectPath"));
    // Six significant digits in the user's locale: 1234.568 is rounded to 1234.57.
    html += item(tr("Accuracy:"),
                 QLocale().toString(field(QStringLiteral("accuracy")).toDouble(), 'g', 6));
    html += item(tr("Unit of measurement:"), text("unitOfMeasurement"));
    html += QStringLiteral("<li><strong>%1</strong></li>").arg(tr("Files:").toHtmlEscaped());
    html += QStringLiteral("<ul style=\"list-style-type:none;\">");
    for (const QString& path : field(QStringLiteral("filePaths")).toStringList())
        html += QStringLiteral("<li>%1</li>").arg(path.toHtmlEscaped());
    // Closes the file list, then the outer list around it.
    html += QStringLiteral("</ul></ul>");
    m_view->setHtml(html);
}
