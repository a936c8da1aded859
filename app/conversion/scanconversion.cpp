#include "app/conversion/scanconversion.h"

#include "app/scanfiles/scanlogstream.h"
#include "app/workspace/smartboundingbox.h"
#include "platform/posix/safefile.h"
#include "platform/posix/safefilestreambuffer.h"
#include "platform/tolvio/meshreader.h"
#include "quibcuda/imagefiles/quibimagefiles.h"
#include "quibcuda/quibimage/quibimage.h"
#include "quibcuda/quibimage/quibimageutils.h"
#include "tolvcore/memory/smartpointer.h"
#include "tolvcore/threads/threading.h"
#include "tolvcore/utils/log.h"
#include "tolvmvs/src/tolvombrin/bubbleview/syntheticbubbleview.h"
#include "tolvmvs/src/tolvombrin/container/ombrincontainer.h"
#include "tolvmvs/src/tolvombrin/normals/smoothnormalestimator.h"
#include "tolvmvs/src/tolvombrin/stereo/stereopointcloud.h"

#include <Eigen/Geometry>
#include <Eigen/LU>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <limits>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

thread_local ConversionStageTimes tStageTimes;

class StageClock {
public:
    explicit StageClock(double& slot) : m_slot(slot), m_start(std::chrono::steady_clock::now()) {}
    ~StageClock() {
        m_slot = std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
    }

private:
    double& m_slot;
    std::chrono::steady_clock::time_point m_start;
};

std::string lowerExtension(const std::string& path) {
    std::string ext = fs::u8path(path).extension().u8string();
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return ext;
}

bool existsOrThrow(const fs::path& path) {
    std::error_code error;
    const fs::file_status status = fs::symlink_status(path, error);
    if (error && error != std::errc::no_such_file_or_directory &&
        error != std::errc::not_a_directory)
        throw fs::filesystem_error("exists", path, error);
    return fs::exists(status);
}

fs::path numberedPath(const fs::path& path, int number) {
    if (number < 2) return path;
    return path.parent_path() / fs::u8path(path.stem().u8string() + " (" + std::to_string(number) +
                                           ")" + path.extension().u8string());
}

// Whether every normal equals the first within relative precision 1e-5.
bool normalsAllAlike(const Eigen::MatrixXf& normals) {
    if (normals.cols() == 0) return true;
    const Eigen::Vector3f n0 = normals.col(0);
    const float n0sq = n0.squaredNorm();
    for (Eigen::Index i = 1; i < normals.cols(); ++i) {
        const Eigen::Vector3f ni = normals.col(i);
        if ((ni - n0).squaredNorm() > 1e-10f * std::min(ni.squaredNorm(), n0sq)) return false;
    }
    return true;
}

// Normals of the main points estimated from five neighbours and turned towards the scanner.
void estimateNormals(TolvOmbrin::StereoPointCloud& cloud, const Eigen::Matrix4d& scannerPose) {
    TolvOmbrin::SmoothNormalEstimator estimator(cloud.points);
    estimator.compute(0, 5, Eigen::MatrixXf());
    const Eigen::MatrixXf& estimated = estimator.normals;

    const Eigen::Matrix4d inverse = Eigen::Matrix4d(cloud.transform).partialPivLu().inverse();
    const Eigen::Vector4d position =
        inverse * Eigen::Vector4d(scannerPose(0, 3), scannerPose(1, 3), scannerPose(2, 3), 1.0);
    const Eigen::Vector3f scanner = position.head<3>().cast<float>();
    const Eigen::Matrix3f rotate = inverse.topLeftCorner<3, 3>().transpose().cast<float>();

    const Eigen::Index n = std::min(cloud.points.cols(), estimated.cols());
    for (Eigen::Index j = 0; j < n; ++j) {
        Eigen::Vector3f normal = estimated.col(j);
        const Eigen::Vector3f d = cloud.points.col(j) - scanner;
        if (normal.z() * d.z() + normal.y() * d.y() + normal.x() * d.x() > 0.0f) normal = -normal;
        const Eigen::Vector3f w = rotate * normal;
        const float value[3] = {w.x(), w.y(), w.z()};
        cloud.setNormal(uint32_t(j), value);
    }
}

// The scan's own panorama, when its path names an existing regular file and loads.
QuibImage<float> loadPanorama(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        TOLV_LOG(1,
                 "The panorama '" << path << "' is not a regular file; a synthetic view is made.");
        return QuibImage<float>();
    }
    QuibImage<float> image = QuibImageUtils::load(path, QuibImageOptions());
    if (image.isEmpty())
        TOLV_LOG(1, "The panorama '" << path << "' could not be read; a synthetic view is made.");
    return image;
}

bool placedFinitely(const Eigen::Matrix4d& pose, const TolvOmbrin::Scan::BoundingBox& box) {
    auto finite = [](const auto& values) {
        return std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
    };
    return pose.allFinite() && finite(box.center) && finite(box.size) && finite(box.orientation);
}

void removeQuietly(const std::string& path) {
    std::error_code ignored;
    fs::remove(fs::u8path(path), ignored);
}

// The files a conversion has made so far; all removed again unless the conversion keeps
// them, so a failure on any path leaves nothing of it in "Data".
class MadeFiles {
public:
    MadeFiles() = default;
    MadeFiles(const MadeFiles&) = delete;
    MadeFiles& operator=(const MadeFiles&) = delete;
    ~MadeFiles() {
        for (const std::string& path : m_paths) removeQuietly(path);
    }
    void add(const std::string& path) { m_paths.push_back(path); }
    void keep() { m_paths.clear(); }

private:
    std::vector<std::string> m_paths;
};

// "<projectFolder>/Data/<stem>_<index><extension>", with its folder made.
std::string dataPath(const std::string& projectFolder, const std::string& filePath, uint32_t index,
                     const char* extension) {
    const fs::path folder = fs::u8path(projectFolder) / "Data";
    const std::string name =
        fs::u8path(filePath).stem().u8string() + "_" + std::to_string(index) + extension;
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) throw fs::filesystem_error("create_directories", folder, error);
    return (folder / fs::u8path(name)).u8string();
}

}  // namespace

const ConversionStageTimes& lastConversionStageTimes() {
    return tStageTimes;
}

std::array<uint8_t, 3> mapIntensityToColor(float value, float min, float max,
                                           const QuibImage<float>& viridis) {
    if (value > max) value = max;
    if (!(value > min)) value = min;
    const float range = max - min;
    float t;
    if (range == 0.0f)
        t = 127.5f;
    else
        t = float(double(value - min) * (255.0 / double(range)));
    std::array<uint8_t, 3> rgb{};
    for (uint32_t c = 0; c < 3; ++c) {
        const float sample = viridis.sampleBilinear(t, 0.0f, 0, c);
        rgb[c] = uint8_t(std::clamp(int(sample), 0, 255));
    }
    return rgb;
}

std::array<uint8_t, 3> mapIntensityToColor(float value, float min, float max) {
    static const QuibImage<float> viridis = QuibImageUtils::viridisColormap();
    return mapIntensityToColor(value, min, max, viridis);
}

void applyVendorOrientation(Eigen::Matrix4d& pose, const std::string& filePath) {
    const std::string ext = lowerExtension(filePath);
    double turn = 0.0;
    if (ext == ".fls" || ext == ".fws")
        turn = M_PI / 2.0;
    else if (ext == ".zfs")
        turn = M_PI;
    else
        return;
    const Eigen::Matrix3d rz = Eigen::AngleAxisd(turn, Eigen::Vector3d::UnitZ()).toRotationMatrix();
    pose.topLeftCorner<3, 3>() = Eigen::Matrix3d(pose.topLeftCorner<3, 3>() * rz);
}

void makeUniquePath(std::string& path) {
    const fs::path base = fs::u8path(path);
    for (int number = 1;; ++number) {
        const fs::path candidate = numberedPath(base, number);
        if (!existsOrThrow(candidate)) {
            path = candidate.u8string();
            return;
        }
    }
}

void createUniqueFile(std::string& path) {
    const fs::path base = fs::u8path(path);
    for (int number = 1;; ++number) {
        const fs::path candidate = numberedPath(base, number);
        if (existsOrThrow(candidate)) continue;
        std::string error;
        // The umask decides who may read the file, as for every file made in the project.
        const int fd = TolvPlatform::createExclusiveFile(candidate.u8string(), &error, 0666);
        const int createError = errno;
        if (fd >= 0) {
            ::close(fd);
            path = candidate.u8string();
            return;
        }
        // Another writer took the name between the test and the creation: try the next.
        if (existsOrThrow(candidate)) continue;
        throw fs::filesystem_error("create", candidate,
                                   std::error_code(createError, std::generic_category()));
    }
}

ConvertedScan convertScanFile(const std::string& filePath, uint32_t index,
                              const std::string& projectFolder,
                              const ConversionSettings& settings) {
    tStageTimes = ConversionStageTimes();
    ConvertedScan result;

    Eigen::MatrixXd points;
    Eigen::MatrixXf readerNormals;
    TolvOmbrin::StereoPointCloud::ColourMatrix colours;
    bool hasPose = false;
    Eigen::Matrix4d readerPose = Eigen::Matrix4d::Identity();
    std::string panoramaPath;
    {
        StageClock clock(tStageTimes.read);
        ScanLogStream readerLog;
        std::unique_ptr<TolvIO::IMeshReader> reader(
            TolvIO::CreateMeshReader(static_cast<std::ostream*>(&readerLog)));
        if (!reader || !reader->open(filePath.c_str(), index) || !reader->isValid())
            throw std::invalid_argument("invalid file");

        const TolvIO::MatrixView<const double> p = reader->getPoints();
        if (!p.data || p.rows != 3 || p.cols <= 0) throw std::invalid_argument("invalid file");
        const Eigen::Index count = Eigen::Index(p.cols);
        points = Eigen::Map<const Eigen::MatrixXd>(p.data, 3, count);

        const TolvIO::MatrixView<const float> n = reader->getNormals();
        if (n.data && n.rows == 3 && n.cols > 0)
            readerNormals = Eigen::Map<const Eigen::MatrixXf>(n.data, 3, Eigen::Index(n.cols));

        colours.setConstant(3, count, 255);
        bool coloured = false;
        if (reader->hasColors()) {
            const TolvIO::MatrixView<const uint8_t> g = reader->getColors();
            if (g.data && g.rows == 3 && g.cols > 0) {
                const Eigen::Map<const TolvOmbrin::StereoPointCloud::ColourMatrix> given(
                    g.data, 3, Eigen::Index(g.cols));
                // A scan whose colours are all one colour counts as having none.
                for (Eigen::Index i = 1; i < given.cols() && !coloured; ++i)
                    coloured = given.col(i) != given.col(0);
                if (coloured) {
                    const Eigen::Index m = std::min(count, given.cols());
                    colours.leftCols(m) = given.leftCols(m);
                }
            }
        }
        if (!coloured && reader->hasIntensities()) {
            const TolvIO::FloatArray values = reader->getIntensities();
            if (values.data && values.count > 0) {
                float lo = std::numeric_limits<float>::quiet_NaN();
                float hi = lo;
                for (int64_t i = 0; i < values.count; ++i) {
                    const float v = values.data[i];
                    if (std::isnan(v)) continue;  // a NaN would spoil the range
                    if (std::isnan(lo) || v < lo) lo = v;
                    if (std::isnan(hi) || v > hi) hi = v;
                }
                if (std::isnan(lo)) lo = hi = 0.0f;
                const QuibImage<float> viridis = QuibImageUtils::viridisColormap();
                const Eigen::Index m = std::min<Eigen::Index>(count, Eigen::Index(values.count));
                // Each point's colour depends on its own intensity only.
#pragma omp parallel for schedule(static) num_threads(TolvCore::numberOfThreads())
                for (Eigen::Index j = 0; j < m; ++j) {
                    const std::array<uint8_t, 3> rgb =
                        mapIntensityToColor(values.data[j], lo, hi, viridis);
                    colours(0, j) = rgb[0];
                    colours(1, j) = rgb[1];
                    colours(2, j) = rgb[2];
                }
            }
        }

        hasPose = reader->hasPose();
        if (hasPose) {
            if (const double* pose = reader->getPose())
                readerPose = Eigen::Map<const Eigen::Matrix4d>(pose);
            if (!readerPose.allFinite())
                throw std::invalid_argument("the scanner pose is not a finite number");
        } else if (reader->hasScannerAtOrigin()) {
            // No pose recorded, but the format places the scanner at the origin of the
            // scan's frame (an E57 scan without a pose): the identity, not the centroid.
            hasPose = true;
        }
        if (const char* image = reader->getImagePath(index)) panoramaPath = image;

        // The reader gives a posed scan's points (and normals) in the scanner's own frame;
        // the pose, the bubble view, the box and the normal orientation all take the points
        // in the frame the pose places the scanner in. Moved in place: no second copy.
        if (hasPose) {
            const Eigen::Matrix3d rotation = readerPose.topLeftCorner<3, 3>();
            const Eigen::Vector3d translation = readerPose.topRightCorner<3, 1>();
            const Eigen::Index n = points.cols();
#pragma omp parallel for schedule(static) num_threads(TolvCore::numberOfThreads())
            for (Eigen::Index i = 0; i < n; ++i)
                points.col(i) = rotation * points.col(i) + translation;
            if (readerNormals.cols() > 0) readerNormals = rotation.cast<float>() * readerNormals;
        }
        // The reader's own arrays go now; the panorama file stays until the process ends.
    }

    TolvCore::SmartPointer<TolvOmbrin::StereoPointCloud> cloud;
    {
        StageClock clock(tStageTimes.cloud);
        cloud =
            TolvCore::SmartPointer<TolvOmbrin::StereoPointCloud>(new TolvOmbrin::StereoPointCloud(
                points, colours, readerNormals,
                uint32_t(std::max(settings.decimatedPointCloudMaxVertices, 1)),
                TolvOmbrin::StereoPointCloud::CameraList()));
    }

    {
        StageClock clock(tStageTimes.normals);
        if (hasPose && (readerNormals.cols() == 0 || normalsAllAlike(cloud->normals)))
            estimateNormals(*cloud, readerPose);
    }

    Eigen::Matrix4d pose = Eigen::Matrix4d::Identity();
    if (hasPose)
        pose = readerPose;
    else
        pose.topRightCorner<3, 1>() = points.rowwise().mean();

    applyVendorOrientation(pose, filePath);

    {
        StageClock clock(tStageTimes.boundingBox);
        const Eigen::Matrix3Xd placed = cloud->getTransformedPoints();
        result.smartBoundingBox = computeSmartBoundingBox(placed, pose);
    }
    // Points without a place never come from the reader; coordinates near the limit of the
    // double range can still overflow on the way. The project keeps finite numbers only.
    if (!placedFinitely(pose, result.smartBoundingBox))
        throw std::invalid_argument("the scan's coordinates are too large to be placed");

    // The native point cloud file is written before the bubble view is made: the cloud's
    // memory is then free for the bubble view's working images, the largest of the
    // conversion. Should the bubble view fail, the file goes again, as if never written.
    // Both names are our own: they are claimed exclusively and never written through a link.
    MadeFiles made;
    {
        StageClock clock(tStageTimes.writeCloud);
        std::string cloudPath = dataPath(projectFolder, filePath, index, ".kcl");
        createUniqueFile(cloudPath);
        made.add(cloudPath);
        {
            TolvOmbrin::OmbrinContainer container;
            container.addStereoPointCloud(cloud);
            std::string error;
            if (!container.saveFile(cloudPath, &error, TolvPlatform::TargetLinks::Refuse))
                throw std::runtime_error("unable to save point cloud (not enough disk space?)");
        }
        result.filePath = cloudPath;
    }
    cloud = nullptr;

    QuibImage<float> image;
    {
        StageClock clock(tStageTimes.bubbleView);
        if (!panoramaPath.empty()) image = loadPanorama(panoramaPath);
        const bool synthetic = image.isEmpty();
        if (synthetic) {
            const Eigen::Map<const Eigen::Matrix3Xd> p3(points.data(), 3, points.cols());
            const Eigen::Map<const ColourMatrix> c3(colours.data(), 3, colours.cols());
            const uint32_t width =
                projectToBubbleView(p3, pose, settings.syntheticBubbleViewMinWidth, 8);
            const uint32_t height = uint32_t(width * 0.5);
            // The reader's arrays go as soon as each is no longer needed: the points
            // before the image is made, the colours before its holes are filled.
            std::vector<uint32_t> pixels = bubbleViewPixels(width, height, p3, pose);
            points.resize(0, 0);
            readerNormals.resize(0, 0);
            image = projectSyntheticBubbleView(width, height, pixels, c3);
            std::vector<uint32_t>().swap(pixels);
        }
        points.resize(0, 0);
        colours.resize(0, 0);
        readerNormals.resize(0, 0);
        if (synthetic) fillSyntheticBubbleView(image);
    }

    {
        StageClock clock(tStageTimes.write);
        std::string imagePath = dataPath(projectFolder, filePath, index, ".qbx");
        createUniqueFile(imagePath);
        made.add(imagePath);
        TolvPlatform::SafeFileWriter writer;
        bool written = writer.open(imagePath, TolvPlatform::TargetLinks::Refuse);
        if (written) {
            TolvPlatform::SafeFileStreamBuffer buffer(writer);
            std::ostream stream(&buffer);
            written = image.write(stream) && stream.good() && writer.commit();
        }
        if (!written) {
            if (!writer.errorText().empty())
                TOLV_LOG(1, "Cannot write " << imagePath << ": " << writer.errorText());
            throw std::runtime_error("unable to save bubble view (not enough disk space?)");
        }
        result.bubbleViewFilePath = imagePath;
    }

    made.keep();
    result.poseTransform = pose;
    return result;
}
