/*
 * Wraps a ScanFileList in a wizard page and publishes its paths as a wizard field for the later
 * steps.
 */
#include "gui/wizards/projectwizardaddfilespage.h"

#include "gui/dialogs/scanfilelist.h"

#include <QVBoxLayout>

ProjectWizardAddFilesPage::ProjectWizardAddFilesPage(QWidget* parent) : QWizardPage(parent) {
    m_files = new ScanFileList(QStringLiteral("ProjectWizardAddFilesPage"), this);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_files);
    setTitle(tr("Add Files"));
    setSubTitle(tr("Add the Scans to the project."));
    registerField(QStringLiteral("filePaths*"), this, "filePaths", SIGNAL(filePathsChanged()));
    connect(m_files, &ScanFileList::filesChanged, this, [this] {
        emit filePathsChanged();
        // Makes the wizard ask isComplete() again and update its Next button.
        emit completeChanged();
    });
}

QStringList ProjectWizardAddFilesPage::filePaths() const {
    return m_files->filePaths();
}

bool ProjectWizardAddFilesPage::isComplete() const {
    // Replaces the base class's check of mandatory fields, so the scan count decides here.
    return m_files->scanCount() > 0;
}
