#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "platform/posix/safefile.h"
#include "tolvcore/memory/smartpointer.h"
#include "tolvcore/objectsystems/object.h"
#include "tolvdax/camera/camera.h"
#include "tolvdax/points/pointcloud.h"
#include "tolvmvs/src/tolvombrin/container/ombrincontainerheader.h"
#include "tolvmvs/src/tolvombrin/mesh/stereomesh.h"
#include "tolvmvs/src/tolvombrin/mesh/stereotexturedmesh.h"
#include "tolvmvs/src/tolvombrin/stereo/stereopointcloud.h"

namespace TolvOmbrin {

// Everything a native data file carries: cameras, sparse point clouds, stereo point clouds,
// stereo meshes and textured meshes, three lists of plain records and the writer stamp.
// Persistent as "TolvOmbrin.OmbrinContainer"; the listed objects are shared through the
// core smart pointer and travel as records of their own in the same object stream.
//
// As a file (".kcl"): a 60-byte header, a table with one entry per stereo point cloud,
// the object stream with the container as its only top-level object, then per stereo point
// cloud a 136-byte record and its dense block, so that a reader can take each cloud's
// dense points only up to a budget. A file without the header is read as one bare object
// stream (the old format).
//
// One thread at a time: callers serialise access to a container.
class OmbrinContainer : public TolvCore::Object {
public:
    // An RGB image tied to an object; width * height * 3 pixel bytes.
    struct ImageRecord {
        uint32_t width = 0;
        uint32_t height = 0;
        std::vector<uint8_t> pixels;
        TolvCore::SmartPointer<TolvCore::Object> owner;
    };
    // An oriented box; the rotation is a quaternion w, x, y, z.
    struct BoxRecord {
        std::vector<double> extent{1.0, 1.0, 1.0};
        std::vector<double> center{0.0, 0.0, 0.0};
        std::vector<double> rotation{1.0, 0.0, 0.0, 0.0};
    };
    struct Observation {
        TolvCore::SmartPointer<TolvCore::Object> object;
        int32_t value0 = 0;
        int32_t value1 = 0;
        int32_t value2 = 0;
    };
    // A named 3D point; NaN coordinates mean no position.
    struct NamedPointRecord {
        std::string name;
        double position[3];
        std::vector<Observation> observations;
        double weight = 1.0;
        NamedPointRecord();
    };

    static const char* staticClassName() { return "TolvOmbrin.OmbrinContainer"; }

    OmbrinContainer();
    // Copies the name, the eight lists (sharing the objects) and the stamp.
    OmbrinContainer(const OmbrinContainer& other);
    OmbrinContainer& operator=(const OmbrinContainer& other);
    ~OmbrinContainer() override;

    void addStereoPointCloud(const TolvCore::SmartPointer<StereoPointCloud>& cloud);

    // The 117-character stamp that every save writes.
    static std::string writerStamp();

    // --- Object stream record ---
    std::string className() const override { return staticClassName(); }
    void load(TolvCore::InStream& stream) override;
    void resolveLinks(TolvCore::InStream& stream) override;
    bool registerForSave(TolvCore::OutStream& stream) override;
    void save(TolvCore::OutStream& stream) override;
    uint64_t byteSize(const std::string& version) const override;

    // --- Native file ---
    // Writes the container as a native file at the stream's position; the stream must
    // allow seeking back to rewrite the header. Makes object names unique within each
    // list first (A, A(2), A(3)); the new names stay. False, with the reason logged, on any
    // failure: the object stream, a dense block, or the output stream.
    bool save(std::ostream& out);
    // Replaces the contents with the file's. Each stereo point cloud holds all its main
    // points and, when pointBudget exceeds their number N, at most pointBudget - N dense
    // points. A file whose stream holds no container at its top, or a damaged table or
    // stream, gives false and leaves the container as it was.
    bool load(std::istream& in, int pointBudget);
    // Reads the header and the table only; the stream is left behind the table.
    static bool peek(std::istream& in, OmbrinContainerHeader& header,
                     std::vector<OmbrinContainerEntry>& entries);

    // Writes a native file through a temporary file beside the target and renames it
    // over the target: a failed save leaves the old file as it was. error (optional)
    // receives the reason. A file the program names itself is saved with links refused.
    bool saveFile(const std::string& path, std::string* error = nullptr,
                  TolvPlatform::TargetLinks links = TolvPlatform::TargetLinks::Follow);
    // Opens a regular file and loads it as load() does.
    bool loadFile(const std::string& path, int pointBudget = kOmbrinLoadEverything);

    std::vector<TolvCore::SmartPointer<TolvDax::Camera>> cameras;
    std::vector<TolvCore::SmartPointer<TolvDax::PointCloud>> pointClouds;
    std::vector<TolvCore::SmartPointer<StereoPointCloud>> stereoPointClouds;
    std::vector<TolvCore::SmartPointer<StereoMesh>> stereoMeshes;
    std::vector<TolvCore::SmartPointer<StereoTexturedMesh>> stereoTexturedMeshes;
    std::vector<ImageRecord> imageRecords;
    std::vector<BoxRecord> boxRecords;
    std::vector<NamedPointRecord> namedPointRecords;
    std::string stamp;  // as read back from a stream; empty otherwise

private:
    void makeNamesUnique();
    bool loadNative(std::istream& in, int64_t start, int64_t size, int pointBudget);
    bool loadOldFormat(std::istream& in, int64_t start, int64_t size);
    // Takes the first top-level object of a loaded stream; false (logged) when it is not
    // a container.
    bool adoptLoaded(std::vector<TolvCore::Object*>& topLevel, const char* operation);

    // Stream ids between load and resolveLinks.
    std::vector<int32_t> mCameraIds, mPointCloudIds, mStereoPointCloudIds, mStereoMeshIds,
        mTexturedMeshIds, mOwnerIds;
    std::vector<std::vector<int32_t>> mObservationIds;
};

bool registerOmbrinContainerFactory();

}  // namespace TolvOmbrin

namespace {
[[maybe_unused]] const bool ombrinContainerClassRegistrar =
    TolvOmbrin::registerOmbrinContainerFactory();
}  // namespace
