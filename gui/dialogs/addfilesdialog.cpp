/*
 * Puts OK and Cancel buttons beneath a scan file list. The list does the gathering and reports its
 * scan count through filesChanged, which switches OK on and off; the dialog stores no paths itself
 * and asks the list for them on request.
 */
#include "gui/dialogs/addfilesdialog.h"

#include "gui/dialogs/scanfilelist.h"
#include "gui/widgets/sharedwidgets.h"

#include <QDialogButtonBox>
#include <QFrame>
#include <QGridLayout>
#include <QPushButton>
#include <QVBoxLayout>

AddFilesDialog::AddFilesDialog(QWidget* parent, Qt::WindowFlags flags) : QDialog(parent, flags) {
    auto* frame = new QFrame(this);
    m_files = new ScanFileList(QStringLiteral("AddFileDialog"), frame);
    m_buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, frame);
    // Set by hand because the filesChanged connection is made further down and acts only on later
    // changes.
    m_buttons->button(QDialogButtonBox::Ok)->setEnabled(false);

    connect(m_buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(m_buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_files, &ScanFileList::filesChanged, this,
            [this](int scans) { m_buttons->button(QDialogButtonBox::Ok)->setEnabled(scans > 0); });

    auto* grid = new QGridLayout(frame);
    grid->addWidget(m_files, 0, 0);
    grid->addWidget(createSeparatorLine(frame), 1, 0);
    grid->addWidget(m_buttons, 2, 0);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(frame);

    setObjectName(QStringLiteral("AddFilesDialog"));
    setWindowTitle(tr("Add Files"));
    setWindowIcon(QIcon(QStringLiteral(":/Icons/828282/Add.png")));
    resize(960, 540);
}

QStringList AddFilesDialog::filePaths() const {
    return m_files->filePaths();
}
