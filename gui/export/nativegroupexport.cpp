/*
 * Writes one scan group to a native container file, with six JPEG face images for each scan that
 * has points, cut from its bubble view. plan() comes first: it fixes every path and creates the
 * faces folder, so that anyFileExists() can look for files to be replaced before exportGroup()
 * writes. exportGroup() saves a scan's faces, ties their cameras to a copy of its cloud, and then
 * adds that cloud to the container or merges it into one group cloud. The container is saved last,
 * so a failure at a scan can leave face images behind without a new container file.
 */
#include "gui/export/nativegroupexport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cmath>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include "gui/export/exportnames.h"
#include "gui/export/exportoptions.h"
#include "gui/export/exportscanorder.h"
#include "gui/export/exportservices.h"
#include "platform/posix/regularfilestream.h"
#include "quibcuda/imagefiles/quibimagefiles.h"
#include "quibcuda/imagefiles/quibimageoptions.h"
#include "tolvcore/utils/log.h"
#include "tolvmvs/src/tolvombrin/bubbleview/bubbleviewsplitter.h"
#include "tolvmvs/src/tolvombrin/container/ombrincontainer.h"
#include "tolvmvs/src/tolvombrin/scan/scansgroup.h"
#include "tolvmvs/src/tolvombrin/stereo/stereopointcloud.h"
#include "tolvcore/threads/threading.h"

namespace {

// Indexed by face number: exportGroup() saves splitter.face(i) under suffix i, so this order has
// to match the splitter's.
const char* const kFaceSuffixes[6] = {"_front.jpg", "_right.jpg", "_back.jpg",
                                      "_left.jpg",  "_top.jpg",   "_down.jpg"};

// The bubble view of the scan; "invalid file" when it cannot be read or is empty.
QuibImage<float> readBubbleView(const TolvOmbrin::Scan& scan) {
    // A FIFO or device at the path is refused before a byte is read.
    TolvPlatform::RegularFileStream in(scan.bubbleViewFilePath);
    // An unreadable file is only logged here; the exception comes from the element count below,
    // when the view has stayed empty.
    if (!in.good()) TOLV_LOG(1, "Cannot read " << scan.bubbleViewFilePath << ": " << in.error());
    QuibImage<float> view;
    view.read(in);
    if (view.elementCount() == 0) throw std::invalid_argument("invalid file");
    return view;
}

}  // namespace

// Marks the pixels whose alpha, channel 3, is not zero: 0 leaves a pixel unset, 0.5 or NaN sets
// it. A face that is empty or has fewer than four channels gets the mask as constructed.
TolvDax::BitMask buildValidPointMask(const QuibImage<float>& face) {
    const int32_t width = int32_t(face.width()), height = int32_t(face.height());
    TolvDax::BitMask mask(width, height);
    if (face.channels() < 4 || face.isEmpty()) return mask;
        // Each row writes only its own bytes of the mask.
#pragma omp parallel for schedule(static) num_threads(TolvCore::numberOfThreads())
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            const float alpha = *face.at(uint32_t(x), uint32_t(y), 0, 3);
            if (alpha != 0.0f || std::isnan(alpha)) mask.set(x, y, true);
        }
    return mask;
}

NativeExportTarget NativeExportTarget::plan(const QString& exportFolder, const QString& name,
                                            const QString& extension,
                                            TolvOmbrin::ScansGroup* group) {
    NativeExportTarget target;
    target.group = group;
    const QDir folder(exportFolder);
    target.filePath = folder.absoluteFilePath(name + extension);
    const QString facesFolderName = name + QStringLiteral(" Bubble Views");
    const QString facesFolder = folder.absoluteFilePath(facesFolderName);
    // Checked before mkpath, so a refused name creates no folder. The target then carries
    // planError, which exportGroup() logs before it returns -1.
    if (!ExportNames::isInside(exportFolder, target.filePath) ||
        !ExportNames::isInside(exportFolder, facesFolder)) {
        target.planError =
            QStringLiteral("The name '%1' leads outside the export folder.").arg(name);
        return target;
    }
    folder.mkpath(facesFolderName);
    if (!group) return target;

    // A null scan contributes an empty name, which keeps the list index equal to the index in
    // group->scans.
    QStringList baseNames;
    for (const auto& scan : group->scans)
        baseNames << (scan ? ExportNames::scanBaseName(scan->filePath) : QString());
    // Scans from different folders can share a file name: "a/1.kcl" and "b/1.kcl" become "1" and
    // "1 (2)", so their front faces go to "1_front.jpg" and "1 (2)_front.jpg".
    baseNames = ExportNames::makeUnique(baseNames);
    const QDir faces(facesFolder);
    for (size_t i = 0; i < group->scans.size(); ++i) {
        if (!group->scans[i]) continue;
        std::array<QString, 6> files;
        for (int face = 0; face < 6; ++face)
            files[size_t(face)] =
                faces.absoluteFilePath(baseNames[int(i)] + QLatin1String(kFaceSuffixes[face]));
        // Keyed by scan and not by position, because exportGroup() visits the scans in another
        // order than the group's.
        target.faceFiles[group->scans[i].get()] = files;
    }
    return target;
}

// Looks for the container file and each planned face image, and stops at the first one found.
bool NativeExportTarget::anyFileExists(const std::vector<NativeExportTarget>& targets) {
    for (const NativeExportTarget& target : targets) {
        if (!target.filePath.isEmpty() && QFileInfo::exists(target.filePath)) return true;
        for (const auto& entry : target.faceFiles)
            for (const QString& file : entry.second)
                if (QFileInfo::exists(file)) return true;
    }
    return false;
}

int8_t NativeExportTarget::exportGroup(const ExportOptions& options,
                                       const ExportServices& services) const {
    if (!group) return -1;
    if (!planError.isEmpty()) {
        TOLV_LOG(1, planError.toStdString());
        return -1;
    }
    // Conversion has to be finished before this call; a single scan still pending fails the whole
    // group.
    if (groupNeedsConversion(*group)) return -1;

    const ExportScanOrder order = ExportScanOrder::of(*group, services);
    services.resetTicks(unsigned(order.scans.size()),
                        "Processing " + std::to_string(order.scans.size()) + " Scan(s)...");
    // Scans without points are skipped below, so the final merge call is the one for this index,
    // not for the end of the list: counts 10, 0, 20, 0 give 2.
    const int last = order.lastWithPoints();
    if (last < 0) {
        // Nothing to write is no export: the group is reported as failed, with its reason.
        TOLV_LOG(1, "The group '" << group->name << "' holds no points; nothing was exported.");
        return -1;
    }

    TolvOmbrin::OmbrinContainer container;
    TolvCore::SmartPointer<TolvOmbrin::StereoPointCloud> groupCloud(
        new TolvOmbrin::StereoPointCloud);
    groupCloud->name = group->name;
    // Runs on across the scans, so no two cameras in the container share an image index.
    int32_t cameraIndex = 0;
    const std::string temporaryFolder = std::filesystem::temp_directory_path().u8string();
    // The scans of a site mostly have bubble views of one size: their faces are cut with
    // look-up tables computed once.
    BubbleViewFaceTables faceTables;

    for (size_t s = 0; s < order.scans.size(); ++s) {
        const TolvOmbrin::Scan& scan = *order.scans[s];
        const QFileInfo scanFile(QString::fromStdString(scan.filePath));
        services.tick("Processing " + scanFile.completeBaseName().toStdString() + "...");
        if (order.counts[s] == 0) {
            TOLV_LOG(1, "The scan '" << scan.filePath << "' holds no points; it is left out.");
            continue;
        }
        const auto facesOf = faceFiles.find(&scan);
        // A scan that joined the group after plan() has no face paths, and the export fails.
        if (facesOf == faceFiles.end()) return -1;
        const std::array<QString, 6>& files = facesOf->second;

        TolvOmbrin::StereoPointCloud::CameraList cameras;
        {
            // The enclosing block releases the view and the splitter before the cloud is loaded,
            // which keeps these large buffers from being held at the same time.
            QuibImage<float> view = readBubbleView(scan);
            BubbleViewSplitter splitter(view, 92.0f, &faceTables);
            const auto faceCameras = splitter.createCameras(scan.poseTransform, std::string());
            for (int i = 0; i < BubbleViewSplitter::kFaceCount; ++i) {
                const QuibImage<float>& face = splitter.face(i);
                TolvDax::Camera& camera = *faceCameras[size_t(i)];
                // A face without an alpha channel leaves the camera's mask as the splitter made
                // it.
                if (face.channels() == 4) camera.mask = buildValidPointMask(face);
                const std::string path = files[size_t(i)].toStdString();
                if (!QuibImageUtils::save(face, path, defaultImageOptions)) {
                    TOLV_LOG(1, "Unable to write '" << path << "'.");
                    return -1;
                }
                camera.name = QFileInfo(files[size_t(i)]).completeBaseName().toStdString();
                camera.imageIndex = cameraIndex++;
                camera.setImageFile(path, int32_t(face.width()), int32_t(face.height()));
                camera.createUndistortedMask(temporaryFolder);
                cameras.push_back(faceCameras[size_t(i)]);
            }
        }

        TolvCore::SmartPointer<TolvOmbrin::StereoPointCloud> cloud;
        {
            // The steps below change the cloud, so they work on a copy and leave the one obtained
            // through the cache as it was.
            const auto loaded = services.loadCloud(scan);
            cloud = TolvCore::SmartPointer<TolvOmbrin::StereoPointCloud>(
                new TolvOmbrin::StereoPointCloud(*loaded));
        }
        cloud->name = scanFile.completeBaseName().toStdString();
        const uint32_t mainPoints = uint32_t(cloud->points.cols());
        cloud->processForExport(cameras, false, false, mainPoints, true);
        cloud->addUnknownVisibility();
        cloud->applyTransform(scan.transform);
        // Counted after processForExport(), so it can differ from the count read from the file;
        // the limits below compare against what the cloud holds now.
        const uint32_t n = uint32_t(cloud->points.cols() + cloud->densePoints.cols());

        if (options.mergeScans) {
            // The budget covers the whole group and applies whether or not decimate is set. With
            // 50 million points, scans of 60 and 40 million keep 30 and 20 million.
            const uint32_t limit = order.mergeShare(n, options.decimationPoints());
            if (limit < n) cloud->limitPoints(limit);
            // merge places the normals itself: it takes them in the cloud's own frame.
            groupCloud->merge(cloud->points, cloud->normals, cloud->colours, cloud->transform,
                              cloud->visibilityIndex, cloud->visibility, cloud->cameras,
                              cloud->densePoints, cloud->denseColours, cloud->denseParents,
                              int(s) == last);
        } else {
            // Here the limit holds for each scan by itself: at a setting of 50, a scan of 80
            // million points is cut to 50 million and one of 40 million stays whole.
            if (options.decimate && options.decimationPoints() < n)
                cloud->limitPoints(options.decimationPoints());
            container.stereoPointClouds.push_back(cloud);
        }
    }

    if (options.mergeScans) {
        services.resetTicks(0, "Finalizing...");
        // A merged group becomes a single cloud in the container, added only after the loop has
        // merged every scan with points.
        container.stereoPointClouds.push_back(groupCloud);
    }
    std::string error;
    // Run as a step of runExportJob(), the exception is logged there and becomes -1 for this
    // group. An empty error text is replaced by one naming the file, so the log still gives a
    // reason.
    if (!container.saveFile(filePath.toStdString(), &error))
        throw std::runtime_error(error.empty() ? "unable to write '" + filePath.toStdString() + "'"
                                               : error);
    return 0;
}
