#pragma once

#include <QDialog>
#include <QPointer>

// A parentless tool window that hosts one widget and keeps its position and size between
// runs under its object name.
class ToolDialog : public QDialog {
    Q_OBJECT

public:
    explicit ToolDialog(QWidget* widget);

    QWidget* widget() const { return m_widget; }

public slots:
    // Hosts the widget; the previous one is deleted when the dialog was its parent.
    void setWidget(QWidget* widget);

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QWidget* m_widget = nullptr;
    QPointer<QWidget> m_widgetOwner;  // the hosted widget's own parent, when it had one
    bool m_widgetForeign = false;     // owned by a non-widget object: never deleted here
};
