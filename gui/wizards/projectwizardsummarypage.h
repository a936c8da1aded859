#pragma once

#include <QWizardPage>

class QTextEdit;

// The last page of the new-project wizard: what the project will be made of.
class ProjectWizardSummaryPage : public QWizardPage {
    Q_OBJECT

public:
    explicit ProjectWizardSummaryPage(QWidget* parent = nullptr);

    void initializePage() override;
    QTextEdit* view() const { return m_view; }

private:
    QTextEdit* m_view;
};
