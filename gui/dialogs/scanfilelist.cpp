/*
 * Keeps a list of scan files, each entry carrying its path, its count of readable scans and their
 * numbers. Buttons and drops lead to manageFiles, which queues the request and works the queue off
 * one batch at a time through applyFiles; that method drops duplicates, has countScans read the
 * new files on a worker thread, adds entries and reports what it refused. m_listed maps a file key
 * to its entry and must change together with the list widget. Once the queue is empty, the scan
 * total is recomputed, the visible page chosen and filesChanged emitted.
 */
#include "gui/dialogs/scanfilelist.h"

#include "app/application/application.h"
#include "app/dialogs/dialogservice.h"
#include "app/jobs/runinworkerthread.h"
#include "app/jobs/scopedprogress.h"
#include "app/progress/progressbar.h"
#include "app/projectfiles/projectcreation.h"
#include "app/projectfiles/scanfileorder.h"
#include "app/scanfiles/scanfilesupport.h"
#include "app/settings/settings.h"
#include "gui/dialogs/iconbutton.h"
#include "gui/widgets/filedropfilter.h"
#include "tolvcore/utils/log.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSet>
#include <QStackedWidget>

#include <exception>

namespace {

// Where the maker offers the laser-scanner support plug-ins.
const char* const kPluginPage = "https://www.tvk-lumarin.com/plugins";

// Null without an application object; the start folder is then empty and storing one does nothing.
Settings* settings() {
    Application* app = Application::instance();
    return app ? app->settings() : nullptr;
}

QString startFolder() {
    Settings* s = settings();
    return s ? s->value("Directories", "Project") : QString();
}

void storeStartFolder(const QString& folder) {
    if (Settings* s = settings()) s->set("Directories", "Project", folder.toUtf8().toStdString());
}

}  // namespace

ScanFileList::ScanFileList(const QString& logName, QWidget* parent)
    : QWidget(parent), m_logName(logName) {
    m_addFiles = new QPushButton(this);
    m_addDirectory = new QPushButton(this);
    m_remove = new QPushButton(this);
    m_stack = new QStackedWidget(this);
    auto* picture = new QLabel(m_stack);
    m_list = new QListWidget(m_stack);
    m_dropFilter = new FileDropFilter(m_list);

    setButtonIcon(m_addFiles, QStringLiteral(":/Icons/828282/Add.png"), tr("Add Files..."));
    m_addFiles->setToolTip(tr("Add files"));
    setButtonIcon(m_addDirectory, QStringLiteral(":/Icons/828282/AddDirectory.png"),
                  tr("Add Directory..."));
    m_addDirectory->setToolTip(tr("Add directory"));
    setButtonIcon(m_remove, QStringLiteral(":/Icons/828282/Remove.png"), tr("Remove"));
    m_remove->setToolTip(tr("Remove files"));
    m_remove->setEnabled(false);
    const QPixmap pixmap(QStringLiteral(":/Icons/828282/Import.png"));
    // Without the picture resource the page shows written instructions, so it is not blank.
    if (pixmap.isNull())
        picture->setText(
            tr("Add scan files with the buttons above, or drop files and folders "
               "here."));
    else
        picture->setPixmap(pixmap);
    picture->setAlignment(Qt::AlignCenter);
    m_list->setSelectionBehavior(QAbstractItemView::SelectItems);
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_list->setResizeMode(QListView::Adjust);
    m_list->setDragDropMode(QAbstractItemView::DropOnly);
    m_list->setDefaultDropAction(Qt::LinkAction);
    m_list->setDropIndicatorShown(true);
    m_stack->addWidget(picture);
    m_stack->addWidget(m_list);
    // Page 0 is the picture and page 1 the list; manageFiles switches between them by these
    // numbers, so the order of the addWidget calls matters.
    m_stack->setCurrentIndex(0);
    // The picture label accepts no drops itself, so Qt offers them to the stack around it, where
    // the filter picks them up.
    m_stack->setAcceptDrops(true);
    m_stack->installEventFilter(m_dropFilter);

    // One list of suffixes serves the file dialog, the drop filter and the folder search, so the
    // three ways of adding files agree on what is supported.
    m_extensions = scanFileDialogFilter();
    m_dropFilter->acceptedSuffixes = m_extensions;
    m_dropFilter->recurse = true;

    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->addWidget(m_addFiles, 0, 0);
    grid->addWidget(m_addDirectory, 0, 1);
    grid->addWidget(m_remove, 0, 2);
    grid->addWidget(m_stack, 1, 0, 1, 3);

    connect(m_addFiles, &QPushButton::clicked, this, &ScanFileList::onAddFilesButtonClicked);
    connect(m_addDirectory, &QPushButton::clicked, this,
            &ScanFileList::onAddDirectoryButtonClicked);
    connect(m_remove, &QPushButton::clicked, this, &ScanFileList::onRemoveButtonClicked);
    connect(m_list, &QListWidget::itemSelectionChanged, this,
            [this] { m_remove->setDisabled(m_list->selectedItems().isEmpty()); });
    connect(m_dropFilter, &FileDropFilter::filesDropped, this,
            [this](const QStringList& files) { manageFiles(files, Add); });
}

QStringList ScanFileList::filePaths() const {
    QStringList paths;
    // The path comes from the entry's data, since its text is just a label with the file name and
    // scan count.
    for (int row = 0; row < m_list->count(); ++row)
        paths << m_list->item(row)->data(Qt::UserRole).toString();
    return paths;
}

QHash<QString, QList<int>> ScanFileList::scansByPath() const {
    QHash<QString, QList<int>> scans;
    for (int row = 0; row < m_list->count(); ++row) {
        const QListWidgetItem* item = m_list->item(row);
        QList<int> numbers;
        for (const QVariant& i : item->data(kScansRole).toList()) numbers << i.toInt();
        scans.insert(item->data(Qt::UserRole).toString(), numbers);
    }
    return scans;
}

// A call made while another is still at work, such as a drop during counting, only appends its
// request and returns; the outer call's loop then carries it out. Such a caller must not expect
// the list to have changed on return. filesChanged is emitted once, after the whole queue is done,
// not once per request.
void ScanFileList::manageFiles(const QStringList& paths, ScanFileList::ManageActions action) {
    // While files are counted the window keeps handling events: a change asked for then
    // waits its turn.
    m_pending.append({paths, action});
    if (m_busy) return;
    m_busy = true;
    while (!m_pending.isEmpty()) {
        const auto [files, what] = m_pending.takeFirst();
        // An exception ends just its own batch. If it escaped, m_busy would stay true and later
        // requests would be queued but not carried out.
        try {
            applyFiles(files, what);
        } catch (const std::exception& e) {
            TOLV_LOG(2, m_logName.toStdString() << ": " << e.what());
        } catch (...) {
            TOLV_LOG(2, m_logName.toStdString() << ": unhandled exception.");
        }
    }
    m_busy = false;
    // Summed afresh from the entries instead of adjusted by each change, so it is right even after
    // a batch that stopped halfway. Entries with 3 and 1 scans give 4 and show the list; removing
    // both gives 0 and brings the picture back.
    m_scanCount = 0;
    for (int row = 0; row < m_list->count(); ++row)
        m_scanCount += m_list->item(row)->data(kScanCountRole).toInt();
    m_stack->setCurrentIndex(m_scanCount > 0 ? 1 : 0);
    emit filesChanged(m_scanCount);
}

// Returns one result per path in the same order, because applyFiles matches results to paths by
// index.
std::vector<ScanFileScans> ScanFileList::countScans(const QStringList& paths) const {
    // A large PTX file is read through to count its clouds: the count runs on a worker
    // while the window stays drawn, one progress tick per file.
    return runInWorkerThread(
        [](const QStringList& files) {
            const QString title = tr("Counting Scans...");
            ScopedProgress progress(title, false, false);
            if (ProgressBar* window = progress.window())
                window->resetTicks(unsigned(files.size()), title);
            std::vector<ScanFileScans> counts;
            counts.reserve(size_t(files.size()));
            for (const QString& file : files) {
                if (ProgressBar* window = progress.window())
                    window->update(tr("Counting the scans of %1...").arg(file));
                counts.push_back(checkScanFile(file));
            }
            return counts;
        },
        paths);
}

// Works in three steps: sort the paths into additions, removals and discards, then count and list
// the additions, then tell the user what was left out. Removing a file that is not listed or
// adding one that is only leaves a line in the log.
void ScanFileList::applyFiles(const QStringList& paths, ScanFileList::ManageActions action) {
    QStringList unique = paths;
    // Removes just paths spelled alike, so a, b, a counts as 1 duplicate. Two spellings of one
    // file are caught below by their common key.
    const int duplicates = unique.removeDuplicates();
    TOLV_LOG(0, m_logName.toStdString() << ": Removed " << duplicates << " duplicate(s)...");

    QStringList discarded;
    QStringList added;  // paths to count and list, in order
    // Keys of files accepted in this batch, which are not in m_listed until they have been
    // counted.
    QSet<QString> addedKeys;
    for (const QString& path : unique) {
        const QString key = ScanFileOrder::fileKey(path);
        QListWidgetItem* listed = m_listed.value(key);
        if (action == Add) {
            if (listed || addedKeys.contains(key))
                discarded << path;
            else {
                added << path;
                addedKeys.insert(key);
            }
        } else if (listed) {
            // The map holds a plain pointer, so its record goes before the entry is deleted. The
            // destructor of a list entry also takes it out of the widget.
            m_listed.remove(key);
            delete listed;
        } else {
            discarded << path;
        }
    }
    for (const QString& path : discarded)
        TOLV_LOG(1, path.toUtf8().toStdString() << " discarded...");

    // The reader also answers for a suffix it does not read, with the reason.
    const std::vector<ScanFileScans> counts = added.isEmpty() ? std::vector<ScanFileScans>()
                                                              : countScans(added);
    QStringList rejected;
    QStringList reasons;      // the reader's, one per rejected path
    QStringList emptyScans;  // scans of listed files that hold no points, with the reason
    for (int k = 0; k < added.size() && size_t(k) < counts.size(); ++k) {
        const QString& path = added[k];
        const ScanFileScans& scans = counts[size_t(k)];
        // A file with 5 scans of which 2 are empty counts as 3, and that number appears in its
        // label. At 0 or less the file is refused.
        const int readable = scans.count - int(scans.emptyScans.size());
        const QFileInfo info(path);
        for (int e = 0; e < scans.emptyScans.size(); ++e)
            emptyScans << tr("%1 (Scan #%2): %3")
                              .arg(info.fileName())
                              .arg(scans.emptyScans[e])
                              .arg(scans.emptyReasons.value(e));
        if (readable <= 0) {
            rejected << path;
            reasons << (scans.reason.isEmpty() ? tr("no scan of it holds points") : scans.reason);
            continue;
        }
        // Passing the list as parent appends the entry at once and makes the list its owner;
        // m_listed only refers to it.
        auto* item =
            new QListWidgetItem(tr("%1 (%2 Scan(s))").arg(info.fileName()).arg(readable), m_list);
        item->setToolTip(info.absoluteFilePath());
        // The path is kept as given, while the tool tip shows the absolute one. Removal derives
        // the key again from this value, so it has to lead to the same key as the insert into
        // m_listed below.
        item->setData(Qt::UserRole, path);
        item->setData(kScanCountRole, readable);
        QVariantList numbers;
        for (const int i : scans.readableScans()) numbers << i;
        item->setData(kScansRole, numbers);
        m_listed.insert(ScanFileOrder::fileKey(path), item);
    }

    // A vendor format needs its plug-in; any other file is named with the reader's reason.
    bool vendor = false;
    QStringList unreadable;
    // rejected and reasons are filled together, so one index fits both.
    for (int i = 0; i < rejected.size(); ++i) {
        if (checkVendorScanFormat(rejected[i]))
            vendor = true;
        else
            unreadable << QFileInfo(rejected[i]).fileName() + QStringLiteral(": ") + reasons[i];
    }
    // Asked for once, however many files of the batch need a plug-in.
    if (vendor) {
        QMessageBox box(QMessageBox::Information, tr("Plug-in Required"),
                        tr("Please install the latest <a style=\"color:#FE9500\" "
                           "href=\"%1\">plug-in</a> for this type of files.")
                            .arg(QLatin1String(kPluginPage)),
                        QMessageBox::Ok, this);
        // The text holds a link, which needs rich text to be shown as one and the interaction
        // flags to be clickable.
        box.setTextFormat(Qt::RichText);
        box.setTextInteractionFlags(Qt::TextBrowserInteraction);
        Dialogs::exec(box);
    }
    if (!unreadable.isEmpty() || !emptyScans.isEmpty()) {
        QStringList parts;
        if (!unreadable.isEmpty())
            parts << tr("These files cannot be read and were not added:") +
                         QStringLiteral("\n\n") + unreadable.join(QLatin1Char('\n'));
        if (!emptyScans.isEmpty())
            parts << tr("These scans hold no points that can be read and were not added; the "
                        "other scans of their files were:") +
                         QStringLiteral("\n\n") + emptyScans.join(QLatin1Char('\n'));
        QMessageBox box(QMessageBox::Warning, tr("Unreadable Files"),
                        parts.join(QStringLiteral("\n\n")), QMessageBox::Ok, this);
        // File names and reasons are shown literally; as rich text, a name containing angle
        // brackets could be taken for markup.
        box.setTextFormat(Qt::PlainText);
        Dialogs::exec(box);
    }
}

void ScanFileList::onAddFilesButtonClicked() {
    const QStringList files = Dialogs::getOpenFileNames(
        this, tr("Add Files"), startFolder(), ProjectCreation::scanFilesFilter(m_extensions));
    if (files.isEmpty()) return;
    // Reached only after a choice was made, so cancelling keeps the earlier start folder.
    storeStartFolder(QFileInfo(files.last()).absolutePath());
    manageFiles(files, Add);
}

QStringList ScanFileList::supportedFilesBelow(const QString& folder,
                                              const QStringList& extensions) {
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // The suffix is what follows the last dot, without the dot, so the extensions must be
        // given the same way. Room.PTX has the suffix PTX and matches ptx.
        const QString suffix = QFileInfo(path).suffix();
        for (const QString& e : extensions)
            if (e.compare(suffix, Qt::CaseInsensitive) == 0) {
                files << path;
                // Stops at the first match, so a path is listed once even if the extensions
                // repeat.
                break;
            }
    }
    // The directory iterator's order is the file system's: list them in natural order.
    ScanFileOrder::sortByFileName(files);
    return files;
}

void ScanFileList::onAddDirectoryButtonClicked() {
    const QString folder = Dialogs::getExistingDirectory(this, tr("Add Directory"), startFolder(),
                                                         QFileDialog::ShowDirsOnly);
    if (folder.isEmpty()) return;
    // Stores the parent of the chosen folder: picking /data/site stores /data, where the next
    // dialog then starts and the neighbouring folders are in view.
    storeStartFolder(QFileInfo(folder).absolutePath());
    manageFiles(supportedFilesBelow(folder, m_extensions), Add);
}

void ScanFileList::onRemoveButtonClicked() {
    // The paths are copied out first because manageFiles deletes the very entries that are
    // selected.
    QStringList paths;
    for (QListWidgetItem* item : m_list->selectedItems())
        paths << item->data(Qt::UserRole).toString();
    manageFiles(paths, Remove);
}
