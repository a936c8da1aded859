/*
 * Sets, computes and imports the bubble view images of scans, stored as .qbx files. Recalculation
 * gathers plain values from the scans on the calling thread, projects each point cloud to an image
 * on the worker thread and returns one flag per item; import reads an image chosen by the user.
 * Both refuse a target that is not a .qbx file, remove its thumbnail before writing and have the
 * display reload the textures of the scans that were written.
 */
#include "gui/scenetree/bubbleviewactions.h"

#include "app/application/application.h"
#include "app/cache/pointcloudcache.h"
#include "app/conversion/conversiondriver.h"
#include "app/dialogs/dialogservice.h"
#include "app/jobs/runinworkerthread.h"
#include "app/jobs/scopedprogress.h"
#include "app/progress/progressbar.h"
#include "app/scanfiles/scanfilesupport.h"
#include "app/settings/settings.h"
#include "app/workspace/workspacedocument.h"
#include "gui/scenetree/scenetreedisplay.h"
#include "quibcuda/imagefiles/quibimagefiles.h"
#include "tolvcore/utils/log.h"
#include "tolvmvs/src/tolvombrin/bubbleview/syntheticbubbleview.h"
#include "tolvmvs/src/tolvombrin/stereo/stereopointcloud.h"
#include "viewport/maths/bubbleviewimage.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUndoStack>

#include <algorithm>
#include <stdexcept>

namespace BubbleViewActions {
namespace {

QString tr(const char* text) {
    // The context is part of the key under which a translation is found, so another name here
    // would leave these texts untranslated.
    return QCoreApplication::translate("StandardSceneGroupsTreeView", text);
}

QWidget* mainWidget() {
    // Needs a running Application; there is no test for null.
    return Application::instance()->mainWidget();
}

void logWarning(const std::string& text) {
    TolvCore::theLog().begin(1) << text;
    TolvCore::theLog().end(true);
}

// Removes the thumbnail cache of a bubble view; true when none is left.
bool removeThumbnail(const std::string& bubbleViewPath) {
    const QString thumbnail = QString::fromStdString(bubbleViewThumbnailPath(bubbleViewPath));
    // A missing file counts as success. It is tested first because QFile::remove() reports false
    // for a file that does not exist.
    return !QFileInfo::exists(thumbnail) || QFile::remove(thumbnail);
}

// Three channels of equal size: a grey image repeats its channel, grey and alpha its second.
QuibImage<float> toThreeChannels(const QuibImage<float>& image) {
    // Images with three or more channels come back unchanged, so a fourth channel is kept.
    if (image.channels() >= 3) return image;
    QuibImage<float> rgb(image.width(), image.height(), image.depth(), 3, image.undefined());
    const uint32_t source = image.channels() == 2 ? 1 : 0;
    for (uint32_t z = 0; z < image.depth(); ++z)
        for (uint32_t y = 0; y < image.height(); ++y)
            for (uint32_t x = 0; x < image.width(); ++x) {
                const float v = *image.at(x, y, z, source);
                for (uint32_t c = 0; c < 3; ++c) *rgb.at(x, y, z, c) = v;
            }
    return rgb;
}

}  // namespace

bool isBubbleViewFile(const std::string& path) {
    // Looks at the last suffix, in any case: a.qbx and A.QBX pass, a.qbx.png and an empty path do
    // not. Both writers ask this first, so that a wrong path in a scan cannot make them overwrite
    // another kind of file.
    return QFileInfo(QString::fromStdString(path))
               .suffix()
               .compare(QStringLiteral("qbx"), Qt::CaseInsensitive) == 0;
}

bool locateFile(TolvOmbrin::Scan* scan) {
    Application* app = Application::instance();
    Settings* settings = app->settings();
    const QString fileName = QFileInfo(QString::fromStdString(scan->filePath)).fileName();
    const QString folder = settings ? settings->value("Directories", "Project") : QString();
    const QString chosen = Dialogs::getOpenFileName(mainWidget(), tr("Locate '%1'").arg(fileName),
                                                    QDir(folder).absoluteFilePath(fileName),
                                                    tr("Tolvek Point Cloud (*.kcl)"));
    // A cancelled dialog changes nothing. The other false result, a scan the document does not
    // hold, comes after the folder has been remembered.
    if (chosen.isEmpty()) return false;
    // The bubble view path is derived from this file: same folder, and completeBaseName() drops
    // the last suffix alone, so station.01.kcl gives station.01.qbx and not station.qbx.
    const QFileInfo info(chosen);
    if (settings) settings->set("Directories", "Project", info.absolutePath().toStdString());
    // The chosen path is kept as the system gave it: turning its separators would make a
    // path this system cannot open.
    const QString bubbleView =
        info.path() + QLatin1Char('/') + info.completeBaseName() + QStringLiteral(".qbx");
    WorkspaceDocument& d = *app->workspaceDocument();
    int g = 0, i = 0;
    // Fills the group and scan positions that both setters below need.
    if (!d.findScan(scan, &g, &i)) return false;
    d.setScanFilePath(g, i, chosen);
    d.setScanBubbleViewFilePath(g, i, bubbleView);
    // The new paths are no undo command, so the stack would still call the document unchanged.
    // Leaving the clean state marks it as modified.
    app->undoStack()->resetClean();
    // Comes after both paths are set, so that the saved state holds the pair and not a new cloud
    // with the old bubble view.
    d.autosave();
    return true;
}

std::vector<bool> recalculateBubbleViews(const std::vector<RecalculationItem>& items,
                                         int minWidth) {
    // Starts as false, so an item that is skipped counts as not written. A refused path or a
    // failed save affects its own item, while a missing cache, an unreadable cloud or a thumbnail
    // that cannot be removed throws and ends the run; images written before that stay.
    std::vector<bool> written(items.size(), false);
    ScopedProgress progress(tr("Recalculating Bubble Views..."), false, false);
    if (ProgressBar* bar = progress.window())
        bar->resetTicks(uint(items.size()), tr("Recalculating Bubble Views..."));
    for (size_t k = 0; k < items.size(); ++k) {
        const RecalculationItem& item = items[k];
        if (ProgressBar* bar = progress.window())
            bar->update(tr("Recalculating Bubble View for %1 (Scan #%2)...")
                            .arg(QString::fromStdString(item.fileName))
                            .arg(item.index));
        if (!isBubbleViewFile(item.bubbleViewPath)) {
            logWarning("Refusing to write the bubble view '" + item.bubbleViewPath +
                       "': not a .qbx file.");
            continue;
        }
        // Looked up for each item on the worker thread; without a cache there is no way to get the
        // points.
        PointCloudCache* cache = Application::instance()->pointCloudCache();
        if (!cache) throw std::logic_error("no point-cloud cache");
        auto cloud = cache->load(item.filePath, -1);
        if (!cloud.get()) throw std::invalid_argument("invalid file");
        const Eigen::Matrix3Xd points = cloud->getAllTransformedPoints().topRows(3);
        const ColourMatrix colours = cloud->getAllColors().topRows(3);
        // The projection chooses the width and the height is half of it, the 2:1 shape that the
        // import also demands. An odd width is cut: 2001 gives 1000.
        const uint32_t width = projectToBubbleView(points, item.poseTransform, minWidth, 8);
        const uint32_t height = uint32_t(width * 0.5);
        // Removed before the image is written, so that no old thumbnail can remain beside a new
        // image. If it cannot be removed, the old image stays too.
        if (!removeThumbnail(item.bubbleViewPath))
            throw std::runtime_error(
                "Unable to remove cached bubble view thumbnail file. Please remove it manually.");
        const QuibImage<float> image =
            createSyntheticBubbleView(width, height, points, colours, item.poseTransform);
        written[k] = saveQbxImage(image, item.bubbleViewPath);
        if (!written[k])
            logWarning("Unable to write the bubble view '" + item.bubbleViewPath + "'.");
    }
    return written;
}

void recalculate(const std::vector<TolvOmbrin::Scan*>& scans, SceneTreeDisplay* display) {
    Application* app = Application::instance();
    // Scans that still need conversion are left out without a message: they are not counted when
    // the result is compared below.
    std::vector<TolvOmbrin::Scan*> converted;
    for (TolvOmbrin::Scan* scan : scans)
        if (!ConversionDriver::needsConversion(*scan)) converted.push_back(scan);
    // Clouds the cache already holds in full go first, before later loads can evict them.
    if (PointCloudCache* cache = app->pointCloudCache())
        std::stable_partition(converted.begin(), converted.end(), [cache](TolvOmbrin::Scan* s) {
            return cache->contains(s->filePath, -1);
        });
    // Built after the reordering and in the same order, so that written[k] belongs to
    // converted[k]. The items are copies of plain values, and the worker does not touch the Scan
    // objects.
    std::vector<RecalculationItem> items;
    for (TolvOmbrin::Scan* scan : converted)
        items.push_back({scan->filePath,
                         QFileInfo(QString::fromStdString(scan->filePath)).fileName().toStdString(),
                         scan->getIndex(), scan->bubbleViewFilePath, scan->poseTransform});
    Settings* settings = app->settings();
    const int minWidth =
        settings ? settings->getInt("Workspace", "SyntheticBubbleViewMinWidth") : 2000;

    std::vector<bool> written;
    try {
        // The lambda refers to locals of this function, which is sound because the call waits for
        // its result.
        written = runInWorkerThread([&]() { return recalculateBubbleViews(items, minWidth); });
    } catch (const std::exception& e) {
        logWarning(std::string("Bubble view recalculation ended: ") + e.what());
        Dialogs::warning(mainWidget(), QString(),
                         tr("Unable to recalculate one or more Bubble Views.\n%1")
                             .arg(QString::fromLocal8Bit(e.what())));
        return;
    }
    // Here written has one flag per converted scan, since an ended run has already returned above.
    // Scans that succeeded are reloaded even when others failed, and the warning follows.
    std::vector<TolvOmbrin::Scan*> done;
    for (size_t k = 0; k < converted.size(); ++k)
        if (written[k]) done.push_back(converted[k]);
    if (display) display->reloadBubbleViewTextures(done);
    if (done.size() != converted.size())
        Dialogs::warning(mainWidget(), QString(),
                         tr("Unable to recalculate one or more Bubble Views.\nPlease check the log "
                            "for more information."));
}

// Checks come first and changes to the disk last: the image must load, have the right shape and
// have a .qbx target before the thumbnail is removed and the file written. The image replaces the
// one at the scan's present bubble view path; the path itself is not changed.
void importBubbleView(TolvOmbrin::Scan* scan, QWidget* dialogParent, SceneTreeDisplay* display) {
    Application* app = Application::instance();
    Settings* settings = app->settings();
    const QStringList formats = bubbleViewImageFormats();
    // Qt's file dialogs separate the patterns of one filter with blanks.
    QStringList patterns;
    // The formats png and jpg give the filter "All supported formats (*.png *.jpg)".
    for (const QString& format : formats) patterns << QStringLiteral("*.") + format;
    const QString filter =
        QStringLiteral("All supported formats (%1)").arg(patterns.join(QLatin1Char(' ')));
    const QString folder =
        settings ? settings->value("Directories", "BubbleViewImport") : QString();
    const QString chosen =
        Dialogs::getOpenFileName(dialogParent, tr("Import Bubble View"), folder, filter);
    if (chosen.isEmpty()) return;
    // Remembered as soon as a file is chosen, so the next import opens there even if this image is
    // refused.
    if (settings)
        settings->set("Directories", "BubbleViewImport",
                      QFileInfo(chosen).absolutePath().toStdString());

    QuibImage<float> image = QuibImageUtils::load(chosen.toStdString(), QuibImageOptions());
    // A zero in any dimension means that nothing was loaded. The first factor is widened so that
    // the product runs in 64 bits: 65536 x 65536 would wrap to 0 in 32 bits and look empty.
    if (uint64_t(image.width()) * image.height() * image.depth() * image.channels() == 0) {
        Dialogs::warning(mainWidget(), QString(), tr("Unable to open '%1'.").arg(chosen));
        return;
    }
    // Exact, and 64 bits wide for the same reason: 4096 x 2048 passes, 4095 x 2047 does not.
    if (image.width() != 2ull * image.height()) {
        Dialogs::warning(mainWidget(), QString(),
                         tr("The Bubble View width must be two times its height."));
        return;
    }
    const std::string target = scan->bubbleViewFilePath;
    if (!isBubbleViewFile(target)) {
        logWarning("Refusing to write the bubble view '" + target + "': not a .qbx file.");
        Dialogs::warning(mainWidget(), QString(),
                         tr("The Bubble View file of this Scan is not a .qbx file:\n%1")
                             .arg(QString::fromStdString(target)));
        return;
    }
    image = toThreeChannels(image);
    // A failure here returns before the save, so the present image stays as it is.
    if (!removeThumbnail(target)) {
        const std::string thumbnail = bubbleViewThumbnailPath(target);
        logWarning("Unable to remove cached bubble view file " + thumbnail +
                   ". Please remove it manually!");
        Dialogs::warning(mainWidget(), QString(),
                         tr("Unable to remove cached bubble view file %1.\nPlease remove it "
                            "manually.")
                             .arg(QString::fromStdString(thumbnail)));
        return;
    }
    // By now the thumbnail is gone. After a failed save the display is not told to reload.
    if (!saveQbxImage(image, target)) {
        logWarning("Unable to write the bubble view '" + target + "'.");
        Dialogs::warning(mainWidget(), QString(),
                         tr("Unable to write the Bubble View '%1'.\nPlease check the log for "
                            "more information.")
                             .arg(QString::fromStdString(target)));
        return;
    }
    if (display) display->reloadBubbleViewTextures({scan});
}

}  // namespace BubbleViewActions
