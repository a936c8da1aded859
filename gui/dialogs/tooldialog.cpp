#include "gui/dialogs/tooldialog.h"

#include "gui/dialogs/dialoggeometry.h"

#include <QFrame>
#include <QVBoxLayout>

ToolDialog::ToolDialog(QWidget* widget) : QDialog(nullptr, Qt::Tool) {
    setObjectName(QStringLiteral("ToolDialog"));
    setWidget(widget);
}

void ToolDialog::setWidget(QWidget* widget) {
    if (m_widget && m_widget->parent() == this) delete m_widget;
    else if (m_widget) m_widget->setParent(nullptr);
    // A layout already set is dropped with the frame that held the previous widget.
    delete layout();
    for (QFrame* old : findChildren<QFrame*>(QString(), Qt::FindDirectChildrenOnly)) delete old;

    m_widget = widget;
    auto* frame = new QFrame(this);
    auto* inner = new QVBoxLayout(frame);
    if (widget) inner->addWidget(widget);
    auto* outer = new QVBoxLayout(this);
    outer->addWidget(frame);
}

void ToolDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    restoreDialogGeometry(this);
}

void ToolDialog::hideEvent(QHideEvent* event) {
    saveDialogGeometry(this);
    QWidget::hideEvent(event);
}

void ToolDialog::closeEvent(QCloseEvent* event) {
    saveDialogGeometry(this);
    QDialog::closeEvent(event);
}
