#include "gui/dialogs/tooldialog.h"

#include "gui/dialogs/dialoggeometry.h"

#include <QFrame>
#include <QVBoxLayout>

ToolDialog::ToolDialog(QWidget* widget) : QDialog(nullptr, Qt::Tool) {
    setObjectName(QStringLiteral("ToolDialog"));
    setWidget(widget);
}

void ToolDialog::setWidget(QWidget* widget) {
    // The layout puts the widget into the dialog's frame; a widget that came with an owner of
    // its own goes back to that owner, one that came without (or from the dialog) is deleted.
    if (m_widget) {
        if (m_widgetOwner)
            m_widget->setParent(m_widgetOwner);
        else if (!m_widgetForeign)
            delete m_widget;
    }
    delete layout();
    for (QFrame* old : findChildren<QFrame*>(QString(), Qt::FindDirectChildrenOnly)) delete old;

    m_widget = widget;
    QObject* owner = widget ? widget->parent() : nullptr;
    m_widgetOwner = (owner && owner != this) ? qobject_cast<QWidget*>(owner) : nullptr;
    m_widgetForeign = owner && owner != this && !m_widgetOwner;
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
