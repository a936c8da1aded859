/*
 * Keeps a triangle mesh with per-vertex colours and camera visibility, and reads and writes it as
 * a versioned object-stream record. Loading runs in stages: load() reads the arrays and raw camera
 * ids, resolveLinks() turns the ids into camera pointers, and afterLoad() repairs the visibility
 * index and measures the point spacing. Saving needs registerForSave() first, so that the cameras
 * have ids when save() writes them. Vertices are floats relative to transform; older records with
 * absolute positions are converted through a temporary StereoPointCloud. byteSize() must agree
 * with load() and save() field by field, because both check their byte counts against it.
 */
#include "tolvmvs/src/tolvombrin/mesh/stereomesh.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include "tolvcore/math/meshutils.h"
#include "tolvcore/nanoflann/nanoflanneigen.h"
#include "tolvcore/objectsystems/functionlist.h"
#include "tolvcore/objectsystems/instream.h"
#include "tolvcore/objectsystems/outstream.h"
#include "tolvmvs/src/tolvombrin/stereo/stereopointcloud.h"

namespace TolvOmbrin {

namespace {

// Record versions that changed the layout.
const char* const kV0400 = "Tolvek_0400";  // cameras and visibility
// Versions are compared as plain strings, which works because they share a prefix and have four
// digits each: "Tolvek_0406" sorts before "Tolvek_0417".
const char* const kV0406 = "Tolvek_0406";  // positions float64
const char* const kV0408 = "Tolvek_0408";  // visibilityIndex stored
const char* const kV0417 = "Tolvek_0417";  // uint16 camera indices
const char* const kV0441 = "Tolvek_0441";  // bulk arrays, one discarded float triple
const char* const kV0454 = "Tolvek_0454";  // mesh frame, transform stored

// Upper limit on the vertices that computePointSpacing() looks at, which bounds its cost on large
// meshes.
const int64_t kSpacingSample = 100000;

void addClassFactory() {
    TolvCore::insertObjectFactory(StereoMesh::staticClassName(),
                                  &TolvCore::objectFactory<StereoMesh>);
}

}  // namespace

bool registerStereoMeshFactory() {
    static bool registered = false;
    return TolvCore::registerClassFunctions(registered, &addClassFactory, nullptr);
}

// The matrices start with three rows and no columns, so code that reads cols() as the vertex count
// sees an empty mesh.
StereoMesh::StereoMesh()
    : transform(Eigen::MatrixXd::Identity(4, 4)), vertices(3, 0), colours(3, 0), indices(0) {}

StereoMesh::~StereoMesh() = default;

// Input that is empty or does not have three rows leaves the mesh as it was; load() relies on this
// to notice that no conversion took place.
void StereoMesh::setVerticesInLocalFrame(const Eigen::MatrixXd& placement) {
    if (placement.rows() != 3 || placement.cols() == 0) return;
    // The cloud's local frame, applied to the vertices alone.
    StereoPointCloud frame;
    frame.setPointsInLocalFrame(placement, Eigen::MatrixXd(3, 0));
    transform = frame.transform;
    // Takes the converted points without copying them; frame is discarded right after.
    vertices.swap(frame.points);
}

void StereoMesh::load(TolvCore::InStream& stream) {
    Object::load(stream);
    const std::string v = stream.version();
    mCameraIds.clear();

    int64_t v64 = 0;
    stream.readInt64(v64);
    const bool meshFrame = v >= kV0454;
    const bool bulk = v >= kV0441;
    // Least number of bytes one vertex takes, by version: 12 + 3 = 15 with float positions, 24 + 3
    // = 27 with doubles, and 24 + 3 + 12 = 39 in the bulk layout. It lets the count be tested
    // against the remaining bytes before anything is allocated.
    const uint64_t perVertex = meshFrame ? 15 : (bulk ? 24 + 3 + 12 : (v >= kV0406 ? 24 : 12) + 3);
    // The count is used as a 32-bit number and checked against the bytes left.
    if (v64 < 0 || v64 > std::numeric_limits<int32_t>::max() || !stream.canRead(v64, perVertex)) {
        stream.fail();
        return;
    }
    const int64_t count = v64;
    colours.resize(3, count);
    if (meshFrame) {
        Eigen::Matrix4d t = Eigen::Matrix4d::Identity();
        stream.readArray(16, t.data());
        transform = t;
        vertices.resize(3, count);
        stream.readArray(3 * count, vertices.data());
        stream.readArray(3 * count, colours.data());
    } else {
        Eigen::MatrixXd placement(3, count);
        if (bulk) {
            stream.readArray(3 * count, placement.data());
            stream.readArray(3 * count, colours.data());
            std::vector<float> discarded;
            // The values are not used, but reading them moves the stream on to the index count.
            stream.readArray(3 * count, discarded);
        } else {
            // Before the bulk layout, each vertex stored its position followed at once by its
            // three colour bytes, so the arrays cannot be read in one go.
            for (int64_t i = 0; i < count; ++i) {
                for (int r = 0; r < 3; ++r) {
                    if (v >= kV0406) {
                        stream.readDouble(placement(r, i));
                    } else {
                        float f = 0.0f;
                        stream.readFloat(f);
                        placement(r, i) = f;
                    }
                }
                stream.readArray(3, colours.col(i).data());
            }
        }
        // Identity and an empty vertex matrix are the state to fall back on. If the conversion
        // does not run, the column count still differs from count, and the positions are kept as
        // plain floats under the identity transform.
        transform = Eigen::MatrixXd::Identity(4, 4);
        vertices.resize(3, 0);
        if (!stream.failed()) setVerticesInLocalFrame(placement);
        if (vertices.cols() != count) vertices = placement.cast<float>();
    }

    int64_t indexCount = 0;
    stream.readInt64(indexCount);
    if (indexCount < 0 || !stream.canRead(indexCount, 4)) {
        stream.fail();
        return;
    }
    indices.resize(indexCount);
    stream.readArray(indexCount, indices.data());

    // Cleared before the version test, so a record older than camera support leaves no data from
    // an earlier load.
    visibility.clear();
    visibilityIndex.clear();
    cameras.clear();
    if (v >= kV0400) {
        int32_t c = 0;
        stream.readInt32(c);
        if (c < 0 || !stream.readArray(c, mCameraIds)) {
            stream.fail();
            return;
        }
        // Null pointers hold the places until resolveLinks() fills them from mCameraIds.
        cameras.assign(mCameraIds.size(), TolvCore::SmartPointer<TolvDax::Camera>());
        // A stored link names the last camera entry with that link; no entry gives 0.
        std::map<int32_t, uint16_t> positionOfLink;
        // With stored links 7, 9, 7 the map holds 7 -> 2 and 9 -> 1.
        for (size_t i = 0; i < mCameraIds.size(); ++i) positionOfLink[mCameraIds[i]] = uint16_t(i);
        int32_t lists = 0;
        stream.readInt32(lists);
        // Each list takes at least the four bytes of its own length, which bounds the number of
        // lists before allocating.
        if (lists < 0 || !stream.canRead(lists, 4)) {
            stream.fail();
            return;
        }
        visibility.assign(size_t(lists), std::vector<uint16_t>());
        // Older records name cameras by 4-byte link id instead of a 2-byte position in the camera
        // list, so each entry is translated below.
        const bool links = v < kV0417;
        for (auto& list : visibility) {
            int32_t n = 0;
            stream.readInt32(n);
            if (n < 0 || !stream.canRead(n, links ? 4 : 2)) {
                stream.fail();
                return;
            }
            if (!links) {
                stream.readArray(n, list);
                continue;
            }
            list.resize(size_t(n));
            for (auto& entry : list) {
                int32_t link = 0;
                stream.readInt32(link);
                const auto found = positionOfLink.find(link);
                entry = found == positionOfLink.end() ? 0 : found->second;
            }
        }
        if (v >= kV0408) {
            int32_t w = 0;
            stream.readInt32(w);
            if (w < 0 || !stream.readArray(w, visibilityIndex)) {
                stream.fail();
                return;
            }
        } else {
            // These records store no index, so list i belongs to vertex i.
            visibilityIndex.resize(visibility.size());
            for (size_t i = 0; i < visibilityIndex.size(); ++i) visibilityIndex[i] = uint32_t(i);
        }
    }
    // byteSize() uses the sizes just loaded, so this compares the bytes read with what the layout
    // of version v should take.
    stream.checkLoadedBytes(stream.position() - stream.recordStart(), byteSize(v));
}

void StereoMesh::resolveLinks(TolvCore::InStream& stream) {
    // A load that stopped early can leave ids without camera slots, hence the limit on both sizes.
    if (stream.version() >= kV0400)
        for (size_t i = 0; i < cameras.size() && i < mCameraIds.size(); ++i)
            stream.resolveLink(cameras[i], mCameraIds[i]);
    mCameraIds.clear();
}

void StereoMesh::afterLoad(const std::string& /*directory*/) {
    const size_t count = size_t(vertices.cols());
    // Holds for records without visibility and for an index of the wrong length. All vertices then
    // share list 0, which names no camera.
    if (visibilityIndex.size() != count) {
        visibility.assign(1, std::vector<uint16_t>());
        visibilityIndex.assign(count, 0);
    }
    computePointSpacing();
}

// The spacing is the median distance from a vertex to its nearest neighbour at a different
// position, taken over the first 100000 vertices. An empty mesh gives 0; otherwise the result is
// at least the double epsilon.
void StereoMesh::computePointSpacing() {
    const int64_t taken = std::min<int64_t>(vertices.cols(), kSpacingSample);
    if (taken == 0) {
        pointSpacing = 0.0;
        return;
    }
    const Eigen::MatrixXf sample = vertices.leftCols(taken);
    std::vector<int> map;
    Eigen::MatrixXf unique;
    // Without merging, a vertex stored twice would find its twin at distance 0 and pull the median
    // down.
    TolvCore::mergeDuplicateVertices(sample, map, unique);
    std::vector<float> nearest(size_t(taken), 0.0f);
    // One distinct position has no second neighbour: the spacing stays at its floor.
    if (unique.cols() >= 2) {
        const TolvCore::NFPointCloud<float> tree(unique, 10);
        std::vector<float> distances(2);
        std::vector<uint64_t> found(2);
        for (int64_t i = 0; i < taken; ++i) {
            // Two neighbours are requested because the closest is the query position itself,
            // present in the merged set. The second gives the distance, squared until the root is
            // taken.
            TolvCore::computeKNN(tree, sample.col(i).data(), distances, found, 2, 0.0f);
            nearest[size_t(i)] = std::sqrt(distances[1]);
        }
    }
    const auto middle = nearest.begin() + std::ptrdiff_t(taken / 2);
    // Partial sorting is enough for the median. An even count takes the upper middle: 1, 2, 3, 4
    // gives index 2, the value 3.
    std::nth_element(nearest.begin(), middle, nearest.end());
    pointSpacing = std::max(double(*middle), std::numeric_limits<double>::epsilon());
}

bool StereoMesh::registerForSave(TolvCore::OutStream& stream) {
    if (!Object::registerForSave(stream)) return false;
    if (stream.version() >= kV0400)
        for (const auto& camera : cameras)
            if (camera) camera->registerForSave(stream);
    return true;
}

void StereoMesh::save(TolvCore::OutStream& stream) {
    const uint64_t start = stream.position();
    Object::save(stream);
    const int64_t count = vertices.cols();
    stream.writeInt64(count);
    // The fixed-size copy provides the 16 contiguous doubles that the record stores.
    const Eigen::Matrix4d t = transform;
    stream.writeArray(16, t.data());
    stream.writeArray(3 * count, vertices.data());
    // Colours of another size still give the record its declared size.
    ColourMatrix written = ColourMatrix::Constant(3, count, 255);
    // Missing colours become 255 and surplus ones are dropped: 10 vertices with 6 colours are
    // written with 4 white entries at the end.
    const int64_t kept = colours.rows() == 3 ? std::min<int64_t>(colours.cols(), count) : 0;
    written.leftCols(kept) = colours.leftCols(kept);
    stream.writeArray(3 * count, written.data());
    stream.writeInt64(indices.size());
    stream.writeArray(indices.size(), indices.data());
    stream.writeInt32(int32_t(cameras.size()));
    for (const auto& camera : cameras) stream.writeInt32(stream.idOf(camera.get()));
    stream.writeInt32(int32_t(visibility.size()));
    for (const auto& list : visibility) {
        stream.writeInt32(int32_t(list.size()));
        stream.writeArray(int64_t(list.size()), list.data());
    }
    stream.writeInt32(int32_t(visibilityIndex.size()));
    stream.writeArray(int64_t(visibilityIndex.size()), visibilityIndex.data());
    stream.checkSavedBytes(stream.position() - start, byteSize(stream.version()));
}

// The 144 bytes are the two 8-byte counts and the 128-byte transform; older layouts have the
// counts alone, 16 bytes. Example for the current layout: 4 vertices and 6 indices without cameras
// or visibility take 36 + 192 + 8 + 4 = 240 bytes on top of the base object.
uint64_t StereoMesh::byteSize(const std::string& v) const {
    const uint64_t count = uint64_t(vertices.cols());
    uint64_t size = Object::byteSize(v) + 3 * count + 4 * uint64_t(indices.size());
    if (v >= kV0454) {
        size += 12 * count + 144;
    } else {
        size += (v < kV0406 ? 12 : 24) * count + 16;
        if (v >= kV0441) size += 12 * count;
    }
    if (v >= kV0400) {
        size += 8 + 4 * uint64_t(cameras.size()) + 4 * uint64_t(visibility.size());
        for (const auto& list : visibility) size += (v >= kV0417 ? 2 : 4) * uint64_t(list.size());
    }
    if (v >= kV0408) size += 4 + 4 * uint64_t(visibilityIndex.size());
    return size;
}

}  // namespace TolvOmbrin
