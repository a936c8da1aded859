/*
 * Loads and saves a textured mesh as a versioned binary record, and repairs texture data after
 * loading. Loading branches on the record's version and brings positions stored without a
 * transform into a local frame, while saving writes a single layout. Both end by comparing the
 * bytes moved with byteSize(), which works from the members as they stand, so a change to the
 * record has to be made in load(), save() and byteSize() together. afterLoad() relies on the
 * textures and uvs that load() has filled.
 */
#include "tolvmvs/src/tolvombrin/mesh/stereotexturedmesh.h"

#include <limits>
#include <set>

#include "tolvcore/objectsystems/functionlist.h"
#include "tolvcore/objectsystems/instream.h"
#include "tolvcore/objectsystems/outstream.h"
#include "tolvcore/utils/log.h"
#include "tolvmvs/src/tolvombrin/stereo/stereopointcloud.h"

namespace TolvOmbrin {

namespace {

// Record versions that changed the layout.
const char* const kV0432 = "Tolvek_0432";  // textures only when flagged
const char* const kV0433 = "Tolvek_0433";  // hasTextures stored
const char* const kV0434 = "Tolvek_0434";  // meshFlag stored
const char* const kV0438 = "Tolvek_0438";  // further textures
const char* const kV0440 = "Tolvek_0440";  // texture ids
const char* const kV0441 = "Tolvek_0441";  // bulk arrays, three discarded words per vertex
const char* const kV0443 = "Tolvek_0443";  // texture values, mesh values
const char* const kV0454 = "Tolvek_0454";  // local frame, transform stored

const int32_t kFirstTextureId = 1001;
const int32_t kLastTextureId = 10000;

void addClassFactory() {
    TolvCore::insertObjectFactory(StereoTexturedMesh::staticClassName(),
                                  &TolvCore::objectFactory<StereoTexturedMesh>);
}

// Reads one texture record; false (load failed) for sizes the bytes left cannot hold.
bool readTexture(TolvCore::InStream& stream, StereoTexturedMesh::Texture& texture) {
    int64_t width = 0, height = 0;
    stream.readInt64(width);
    stream.readInt64(height);
    const int64_t limit = std::numeric_limits<int32_t>::max();
    // The division tests the product without computing it: for width 65536, limit / width is
    // 32767, so a height of 32768 is refused. The width > 0 test keeps an empty texture from
    // dividing by zero.
    if (width < 0 || height < 0 || width > limit || height > limit ||
        (width > 0 && height > limit / width)) {
        stream.fail();
        return false;
    }
    texture.width = int32_t(width);
    texture.height = int32_t(height);
    if (!stream.readArray(width * height, texture.pixels)) return false;
    if (stream.version() >= kV0443) {
        int32_t count = 0;
        stream.readInt32(count);
        if (count < 0 || !stream.readArray(count, texture.values)) {
            stream.fail();
            return false;
        }
    }
    return true;
}

void writeTexture(TolvCore::OutStream& stream, const StereoTexturedMesh::Texture& texture) {
    const int64_t words = int64_t(texture.width) * texture.height;
    stream.writeInt64(texture.width);
    stream.writeInt64(texture.height);
    // Pixels of another size still give the record its declared size.
    const int64_t kept = std::min<int64_t>(words, int64_t(texture.pixels.size()));
    stream.writeArray(kept, texture.pixels.data());
    // A 4 x 2 texture with 5 pixels gets 3 zero words here, so a reader that takes width * height
    // words finds the value count where it expects it.
    for (int64_t i = kept; i < words; ++i) stream.writeUInt32(0);
    stream.writeInt32(int32_t(texture.values.size()));
    stream.writeArray(int64_t(texture.values.size()), texture.values.data());
}

}  // namespace

bool registerStereoTexturedMeshFactory() {
    // The header defines a constant in an unnamed namespace that calls this function from each
    // source file including it; the static flag is shared by those calls.
    static bool registered = false;
    return TolvCore::registerClassFunctions(registered, &addClassFactory, nullptr);
}

StereoTexturedMesh::StereoTexturedMesh()
    : vertices(3, 0), indices(0), uvs(2, 0), transform(Eigen::MatrixXd::Identity(4, 4)) {}

StereoTexturedMesh::~StereoTexturedMesh() = default;

int StereoTexturedMesh::getTextureWidth(int index) const {
    if (index < 0 || size_t(index) >= textures.size()) {
        TOLV_ASSERT(false, "StereoTexturedMesh::getTextureWidth(): invalid texture index");
        return 0;
    }
    return textures[size_t(index)].width;
}

int StereoTexturedMesh::getTextureHeight(int index) const {
    if (index < 0 || size_t(index) >= textures.size()) {
        TOLV_ASSERT(false, "StereoTexturedMesh::getTextureHeight(): invalid texture index");
        return 0;
    }
    return textures[size_t(index)].height;
}

void StereoTexturedMesh::load(TolvCore::InStream& stream) {
    Object::load(stream);
    const std::string v = stream.version();

    int64_t count = 0;
    stream.readInt64(count);
    // Versions are compared as text, which gives the right order because the prefix is the same
    // and the number has four digits: Tolvek_0441 sorts before Tolvek_0454.
    const bool localFrame = v >= kV0454;
    // Bytes per vertex: 12 for float positions plus 8 for uvs in the newest layout, otherwise 24
    // for double positions plus 8 for uvs, and 12 more for the discarded words from kV0441 on. The
    // count is checked against the bytes left before it sizes the matrices.
    const uint64_t perVertex = localFrame ? 20 : (v >= kV0441 ? 24 + 8 + 12 : 32);
    if (count < 0 || count > std::numeric_limits<int32_t>::max() ||
        !stream.canRead(count, perVertex)) {
        stream.fail();
        return;
    }
    vertices.resize(3, count);
    uvs.resize(2, count);
    if (localFrame) {
        // The values go through a fixed 4 x 4 matrix, as transform is dynamically sized and might
        // not have room for 16 doubles. Eigen stores columns first, so the record holds the
        // transform column by column, matching save().
        Eigen::Matrix4d t = Eigen::Matrix4d::Identity();
        stream.readArray(16, t.data());
        transform = t;
        stream.readArray(3 * count, vertices.data());
        stream.readArray(2 * count, uvs.data());
    } else {
        Eigen::MatrixXd placement(3, count);
        if (v >= kV0441) {
            stream.readArray(3 * count, placement.data());
            stream.readArray(2 * count, uvs.data());
            std::vector<uint32_t> discarded;
            stream.readArray(3 * count, discarded);
        } else {
            // Before kV0441 position and uv alternate vertex by vertex, so they cannot be read as
            // two blocks.
            for (int64_t i = 0; i < count; ++i) {
                stream.readArray(3, placement.col(i).data());
                stream.readArray(2, uvs.col(i).data());
            }
        }
        // These versions store no transform: it comes from the positions.
        transform = Eigen::MatrixXd::Identity(4, 4);
        // Single-precision positions with an identity transform are the fallback, kept when the
        // computed frame is not finite.
        vertices = placement.cast<float>();
        if (count > 0 && !stream.failed()) {
            // The temporary cloud serves only to compute the local frame; its points and transform
            // are taken over together, since neither is meaningful without the other.
            StereoPointCloud frame;
            frame.setPointsInLocalFrame(placement, Eigen::MatrixXd(3, 0));
            if (frame.transform.allFinite()) {
                transform = frame.transform;
                vertices.swap(frame.points);
            }
        }
    }

    int64_t indexCount = 0;
    stream.readInt64(indexCount);
    if (indexCount < 0 || !stream.canRead(indexCount, 4)) {
        stream.fail();
        return;
    }
    indices.resize(indexCount);
    for (int64_t i = 0; i < indexCount; ++i) stream.readInt32(indices(i));

    textures.clear();
    // Whether a texture follows depends on the version: before kV0432 one is read without a flag,
    // from kV0433 on the stored flag decides, and in between none is read.
    hasTextures = false;
    if (v >= kV0433) stream.readBool(hasTextures);
    if (hasTextures || v < kV0432) {
        textures.emplace_back();
        if (!readTexture(stream, textures.back())) return;
        if (v >= kV0438) {
            int32_t further = 0;
            stream.readInt32(further);
            // A texture record takes at least 16 bytes.
            if (further < 0 || !stream.canRead(further, 16)) {
                stream.fail();
                return;
            }
            for (int32_t i = 0; i < further; ++i) {
                textures.emplace_back();
                if (!readTexture(stream, textures.back())) return;
            }
        }
        // Ids follow after the last texture record, the first texture's id included. In older
        // records every texture keeps the default 1001, so if there are several, afterLoad()
        // renumbers them.
        if (v >= kV0440)
            for (Texture& texture : textures) stream.readInt32(texture.id);
    }
    meshFlag = true;
    if (v >= kV0434) stream.readBool(meshFlag);
    meshValues.clear();
    if (v >= kV0443) {
        int32_t k = 0;
        stream.readInt32(k);
        if (k < 0 || !stream.readArray(k, meshValues)) {
            stream.fail();
            return;
        }
    }
    // byteSize() depends on the counts, textures and flags just read, so this check is valid only
    // once the whole record is in.
    stream.checkLoadedBytes(stream.position() - stream.recordStart(), byteSize(v));
}

void StereoTexturedMesh::afterLoad(const std::string& /*directory*/) {
    if (textures.size() == 1) {
        for (Eigen::Index i = 0; i < uvs.cols(); ++i)
            if (uvs(0, i) == 1.0f) uvs(0, i) = 1.0f - 0.00001f;
    } else if (textures.size() >= 2) {
        // insert() reports false for an id already present. One bad id renumbers the whole set by
        // position: 1001, 1001, 1005 becomes 1001, 1002, 1003.
        std::set<int32_t> seen;
        bool renumber = false;
        for (const Texture& texture : textures)
            if (texture.id < kFirstTextureId || texture.id > kLastTextureId ||
                !seen.insert(texture.id).second)
                renumber = true;
        if (renumber)
            for (size_t j = 0; j < textures.size(); ++j)
                textures[j].id = kFirstTextureId + int32_t(j);
    }
}

void StereoTexturedMesh::save(TolvCore::OutStream& stream) {
    // Taken before the base class writes, because byteSize() includes the base part.
    const uint64_t start = stream.position();
    Object::save(stream);
    const int64_t count = vertices.cols();
    stream.writeInt64(count);
    const Eigen::Matrix4d t = transform;
    stream.writeArray(16, t.data());
    stream.writeArray(3 * count, vertices.data());
    // uvs of another size still give the record its declared size.
    Eigen::MatrixXf written = Eigen::MatrixXf::Zero(2, count);
    const int64_t kept = uvs.rows() == 2 ? std::min<int64_t>(uvs.cols(), count) : 0;
    written.leftCols(kept) = uvs.leftCols(kept);
    stream.writeArray(2 * count, written.data());
    stream.writeInt64(indices.size());
    for (Eigen::Index i = 0; i < indices.size(); ++i) stream.writeInt32(indices(i));
    stream.writeBool(hasTextures);
    if (textures.empty()) TOLV_ASSERT(false, "saving StereoTexturedMesh with no textures");
    if (hasTextures && !textures.empty()) {
        writeTexture(stream, textures[0]);
        // The stored count leaves out the first texture, which load() reads before it.
        stream.writeInt32(int32_t(textures.size()) - 1);
        for (size_t j = 1; j < textures.size(); ++j) writeTexture(stream, textures[j]);
        for (const Texture& texture : textures) stream.writeInt32(texture.id);
    }
    stream.writeBool(meshFlag);
    stream.writeInt32(int32_t(meshValues.size()));
    stream.writeArray(int64_t(meshValues.size()), meshValues.data());
    stream.checkSavedBytes(stream.position() - start, byteSize(stream.version()));
}

// Sums the record size for version v from the current members. A kV0454 record with 100 vertices,
// 600 indices and no textures or mesh values takes, beyond the base part, 16 + 128 + 1200 + 800 +
// 2400 + 4 + 4 + 4 = 4556 bytes.
uint64_t StereoTexturedMesh::byteSize(const std::string& v) const {
    const uint64_t count = uint64_t(vertices.cols());
    uint64_t size = Object::byteSize(v) + 16;
    if (v >= kV0454) {
        size += 128 + 12 * count;
    } else {
        size += 24 * count;
        if (v >= kV0441) size += 12 * count;
    }
    size += 8 * count + 4 * uint64_t(indices.size());
    // A stored bool takes four bytes.
    if (v >= kV0433) size += 4;
    if (v >= kV0434) size += 4;
    if (hasTextures || v < kV0432) {
        const bool values = v >= kV0443;
        auto textureSize = [&](int index) {
            uint64_t bytes =
                16 + 4 * uint64_t(getTextureWidth(index)) * uint64_t(getTextureHeight(index));
            if (values && size_t(index) < textures.size())
                bytes += 4 + 4 * uint64_t(textures[size_t(index)].values.size());
            else if (values)
                bytes += 4;
            return bytes;
        };
        size += textureSize(0);
        if (v >= kV0438) {
            size += 4;
            for (size_t j = 1; j < textures.size(); ++j) size += textureSize(int(j));
        }
        if (v >= kV0440) size += 4 * uint64_t(textures.size());
    }
    if (v >= kV0443) size += 4 + 4 * uint64_t(meshValues.size());
    return size;
}

}  // namespace TolvOmbrin
