#pragma once

#include <QWizard>

// "New Project": the folder and name of the project file, the accuracy and unit, and the
// scan files to import. It changes nothing in the project; after acceptance the File menu
// reads its fields "projectPath", "projectName", "accuracy", "unitOfMeasurement" and
// "filePaths" and creates the project.
class ProjectWizard : public QWizard {
    Q_OBJECT

public:
    enum PageIds { SettingsPageId = 0, AddFilesPageId = 1, SummaryPageId = 2 };

    explicit ProjectWizard(QWidget* parent, Qt::WindowFlags flags = {});
};
