#pragma once

#include <Eigen/Core>

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "tolvcore/memory/smartpointer.h"
#include "tolvcore/objectsystems/object.h"
#include "tolvdax/camera/camera.h"

namespace TolvOmbrin {

// The native point cloud of one scan: main points with normals, colours and the cameras that
// see them, plus dense points that only carry a colour and a parent main point. Positions
// are floats in the cloud's own frame (centred, scaled to a largest extent of 1000);
// `transform` maps that frame into the project. Persistent as "TolvOmbrin.StereoPointCloud";
// the dense points travel outside the record, in the container's dense block.
//
// One owner at a time: no operation locks the cloud. The parallel loops inside the
// operations run on the process-wide OpenMP team.
class StereoPointCloud : public TolvCore::Object {
public:
    using ColourMatrix = Eigen::Matrix<uint8_t, Eigen::Dynamic, Eigen::Dynamic>;
    using CameraList = std::vector<TolvCore::SmartPointer<TolvDax::Camera>>;

    static const char* staticClassName() { return "TolvOmbrin.StereoPointCloud"; }
    // Camera index of the list of points that no camera of the cloud sees.
    static constexpr uint16_t kUnknownCamera = 0xFFFF;

    StereoPointCloud();
    // Builds a cloud from a converted scan: 3 x K placement-frame points, their colours and
    // normals (either may have fewer columns: white and (1, 0, 0) fill in). More than
    // maxPoints points are split into main and dense points.
    StereoPointCloud(const Eigen::MatrixXd& inputPoints, const ColourMatrix& inputColours,
                     const Eigen::MatrixXf& inputNormals, uint32_t maxPoints,
                     const CameraList& cameraList);
    // Deep copy; the cameras are shared, or re-created for a cloud whose cameras follow it.
    StereoPointCloud(const StereoPointCloud& other);
    StereoPointCloud& operator=(const StereoPointCloud&) = delete;
    ~StereoPointCloud() override;

    std::string className() const override { return staticClassName(); }
    void load(TolvCore::InStream& stream) override;
    void resolveLinks(TolvCore::InStream& stream) override;
    // Computes the spacing when none was stored.
    void afterLoad(const std::string& directory) override;
    bool registerForSave(TolvCore::OutStream& stream) override;
    void save(TolvCore::OutStream& stream) override;
    uint64_t byteSize(const std::string& version) const override;

    // --- Local frame ---
    // Replaces points, densePoints and transform: both sets are stored as floats in the
    // frame of the main points' bounding box (centred, largest extent 1000).
    void setPointsInLocalFrame(const Eigen::MatrixXd& mainPoints, const Eigen::MatrixXd& dense);

    // --- Visibility, spacing, dense order ---
    bool hasValidVisibility(bool requireKnownTail) const;
    void addUnknownVisibility();
    // Hidden-point removal per camera; the cameras must project cloud-frame points.
    void computeVisibility();
    void computePointSpacing();
    void computeDenseParents(bool onlyNew);
    // Orders the dense points in density levels so that any leading part is an even
    // thinning; recomputes every parent. Identical output for equal input.
    void reindex();

    // --- Dense data block (stored outside the record, behind the container's table) ---
    // Appends the dense points as a layout-4 block: int32 M, M float positions, M colours,
    // M parents. False when the stream is not good before or after writing.
    bool saveDenseData(std::ostream& out);
    // Replaces the dense data with the block at the stream position, in the layout of the
    // version (4 and above, 3, 2, 0/1). A budget of 1 or more reads the first
    // min(budget, M) points and seeks past the rest, so the stream always ends behind the
    // block. A negative count, a block shorter than it claims, or a parent that is not a
    // main point gives false and no dense data (a negative count leaves them as they were).
    bool loadDenseData(std::istream& in, uint64_t version, int pointBudget);
    // The dense point count of the block at the stream position (0 when none can be
    // read); the position stays where it was.
    static int32_t peekDenseData(std::istream& in);
    // Drops the dense data and frees its storage; the main points stay.
    void clearDenseData();

    // --- Export ---
    // Re-selects the main points (at least 10000, at most N + M), gives each a visibility
    // against the cameras and moves points no camera sees into the dense set. False (cloud
    // put back) when no usable visibility results.
    bool processForExport(const CameraList& exportCameras, bool recolour, bool recomputeNormals,
                          uint32_t pointTarget, bool singleCamera);
    // Thins the cloud to at most maxPoints points, dense points first.
    void limitPoints(uint32_t maxPoints);
    // Appends another cloud's arrays to this accumulating cloud, mapped by
    // transform * otherTransform; the cameras are shared, identical ones listed once.
    // last: reorders the dense points and computes the spacing.
    void merge(const Eigen::MatrixXf& otherPoints, const Eigen::MatrixXf& otherNormals,
               const ColourMatrix& otherColours, const Eigen::MatrixXd& otherTransform,
               const std::vector<uint32_t>& otherVisibilityIndex,
               const std::vector<std::vector<uint16_t>>& otherVisibility,
               const CameraList& otherCameras, const Eigen::MatrixXf& otherDensePoints,
               const ColourMatrix& otherDenseColours,
               const std::vector<uint32_t>& otherDenseParents, bool last);

    // --- Getters (placement frame unless the name says otherwise) ---
    void getTransformedPoint(uint32_t i, double out[3]) const;
    // Unit length (a zero normal stays zero); i >= N leaves out untouched.
    void getTransformedNormal(uint32_t i, float out[3]) const;
    Eigen::MatrixXd getTransformedPoints() const;
    Eigen::MatrixXd getTransformedDensePoints() const;
    Eigen::MatrixXd getAllTransformedPoints() const;
    Eigen::MatrixXf getAllPoints() const;
    ColourMatrix getAllColors() const;
    Eigen::MatrixXf getTransformedNormals() const;
    Eigen::MatrixXf getAllNormals() const;
    Eigen::MatrixXf getAllTransformedNormals() const;

    // --- Changes ---
    // Stores the placement-frame normal n of main point i (getTransformedNormal then gives
    // n / |n|); i >= N changes nothing.
    void setNormal(uint32_t i, const float n[3]);
    void applyTransform(const Eigen::Matrix4d& m);
    void recomputeColors();
    void computeNormals();

    Eigen::MatrixXd transform;  // 4 x 4, cloud frame -> placement frame
    Eigen::MatrixXf points;     // 3 x N
    Eigen::MatrixXf normals;    // 3 x N, cloud frame
    ColourMatrix colours;       // 3 x N
    std::vector<uint32_t> visibilityIndex;
    std::vector<std::vector<uint16_t>> visibility;
    CameraList cameras;
    Eigen::MatrixXf densePoints;  // 3 x M
    ColourMatrix denseColours;    // 3 x M
    std::vector<uint32_t> denseParents;
    double pointSpacing = 0.0;

protected:
    // The colours camera c sees at the cloud-frame points (-1 where it sees nothing); the
    // colour recomputation reads the cameras through this alone.
    virtual Eigen::MatrixXf sampleCameraColours(TolvDax::Camera& camera,
                                                const Eigen::MatrixXf& cloudPoints);

private:
    // The similarity that maps the placement frame into the frame of the main points.
    static Eigen::Matrix4d localFrameOf(const Eigen::MatrixXd& mainPoints);
    // Maps the non-main input points (and their colours) into the sized dense arrays.
    void mapDensePoints(const Eigen::Matrix4d& local, const Eigen::MatrixXd& inputPoints,
                        const ColourMatrix& inputColours, const std::vector<bool>& isMain);
    // The dense points straight from the input into the order reindex gives them, with
    // their parents. The order and the parents are found from the input alone, so the dense
    // arrays are written once, in that order, and are never copied to be reordered. False
    // (nothing changed) where reindex would leave the dense points as they are (a NaN) or
    // the input has more columns than 32 bits count. isMain is released.
    bool placeDensePointsInLevels(const Eigen::Matrix4d& local, const Eigen::MatrixXd& inputPoints,
                                  const ColourMatrix& inputColours, std::vector<bool>& isMain);
    // Each dense point's nearest main point; query(j) gives dense point j in the cloud frame.
    // False when a query holds a NaN (those points get no parent).
    bool findNearestMainPoints(int64_t m, const std::function<Eigen::Vector3f(int64_t)>& query,
                               std::vector<uint32_t>& nearest) const;
    // The order of the density levels (new position -> dense point) for dense points with
    // the given nearest main points; sets denseParents in that order and releases nearest.
    std::vector<uint32_t> levelOrder(std::vector<uint32_t>& nearest);
    // Drops a visibility whose indices or camera numbers point outside the cloud.
    void dropInvalidVisibility();

    std::vector<int32_t> mCameraIds;  // stream ids between load and resolveLinks
    // Sizes of the two matrices that records of 0444 to 0451 carry and the loader discards.
    int64_t mDiscardedDoubles = 0;
    int64_t mDiscardedWords = 0;
};

// Turns placement-frame normals into the cloud frame of the transform: B n with B the
// inverse of the transform's 3 x 3 block, each column of B scaled to unit length.
void rotateNormalsIntoFrame(const Eigen::MatrixXd& transform, Eigen::MatrixXf& normals);

bool registerStereoPointCloudFactory();

}  // namespace TolvOmbrin

namespace {
[[maybe_unused]] const bool stereoPointCloudClassRegistrar =
    TolvOmbrin::registerStereoPointCloudFactory();
}  // namespace
