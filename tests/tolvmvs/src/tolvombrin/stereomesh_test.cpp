/*
 * Tests how two mesh types are saved to and loaded from object streams, and what loading repairs
 * or derives. Round trips go through saveStream and loadOne; older layouts are written by hand
 * with StreamBytes, where the version tag selects the layout and each field must come in the order
 * the loader reads it. Expected sizes are taken relative to the Object part, so they cover only
 * what the mesh itself adds. The remaining tests cover damaged counts, the point spacing and
 * texture indices out of range.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "../../../support/logcapture.h"
#include "../../../tolvdax/streambytes.h"
#include "tolvmvs/src/tolvombrin/mesh/stereomesh.h"
#include "tolvmvs/src/tolvombrin/mesh/stereotexturedmesh.h"

namespace {

using TolvOmbrin::StereoMesh;
using TolvOmbrin::StereoTexturedMesh;
using TolvTest::StreamBytes;

// Appends the eight bytes of v as they lie in memory, so in the byte order of the machine running
// the test. Returning the stream allows chained calls.
StreamBytes& i64(StreamBytes& b, int64_t v) {
    return b.raw(&v, 8);
}

// Loads one top-level object of type T from the bytes; null when the load fails.
template <typename T>
std::unique_ptr<T> loadOne(const std::string& bytes, bool* ok = nullptr) {
    // These raw pointers belong to this function. If the load fails or yields a number of objects
    // other than one, all of them are deleted; otherwise the single object passes to the returned
    // unique_ptr.
    std::vector<TolvCore::Object*> loaded;
    const bool loadedOk = TolvTest::loadStream(bytes, loaded);
    if (ok) *ok = loadedOk;
    if (!loadedOk || loaded.size() != 1) {
        for (TolvCore::Object* o : loaded) delete o;
        return nullptr;
    }
    return std::unique_ptr<T>(dynamic_cast<T*>(loaded[0]));
}

// --- Stereo mesh ---

TEST(StereoMesh, CurrentRecordRoundTripsWithItsExactSize) {
    StereoMesh mesh;
    mesh.name = "m";
    mesh.vertices = Eigen::MatrixXf::Random(3, 5) * 100.0f;
    mesh.colours = StereoMesh::ColourMatrix::Constant(3, 5, 7);
    mesh.indices = StereoMesh::IndexMatrix::LinSpaced(6, 0, 5);
    mesh.transform(1, 3) = 4.5;
    // Each vertex picks one of these lists through visibilityIndex: vertices 0, 2 and 4 use {0,
    // 1}, vertices 1 and 3 use {0xFFFF}. The latter is the largest 16-bit link and must survive
    // unchanged.
    mesh.visibility = {{0, 1}, {0xFFFF}};
    mesh.visibilityIndex = {0, 1, 0, 1, 0};
    // Capturing starts before the save, so messages from both saving and loading are seen.
    TolvTest::LogCapture log;
    bool saved = false;
    const std::string bytes = TolvTest::saveStream({&mesh}, &saved);
    ASSERT_TRUE(saved);
    // 3V + 4I + 12V + 144 + 8 + 4C + 4L + 2T + 4 + 4W over the object part.
    const uint64_t base = mesh.TolvCore::Object::byteSize("Tolvek_0458");
    // Here V = 5, I = 6, C = 0, L = 2 lists, T = 3 links in them and W = 5 entries of
    // visibilityIndex, which adds up to 289 bytes.
    EXPECT_EQ(mesh.byteSize("Tolvek_0458"), base + 15 + 24 + 60 + 144 + 8 + 0 + 8 + 6 + 4 + 20);
    const auto loaded = loadOne<StereoMesh>(bytes);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->vertices, mesh.vertices);
    EXPECT_EQ(loaded->colours, mesh.colours);
    EXPECT_EQ(loaded->indices, mesh.indices);
    EXPECT_EQ(loaded->transform, mesh.transform);
    EXPECT_EQ(loaded->visibility, mesh.visibility);
    EXPECT_EQ(loaded->visibilityIndex, mesh.visibilityIndex);
    // The test sets no pointSpacing itself, so this expects one worked out from the vertices.
    EXPECT_GT(loaded->pointSpacing, 0.0);
    EXPECT_FALSE(log.contains("Mismatched"));
}

TEST(StereoMesh, OldVersionsLoadIntoTheMeshFrame) {
    // Version 0407: float64 records, cameras, int32-link lists, no visibilityIndex.
    StreamBytes b("Tolvek_0407");
    b.record("TolvOmbrin.StereoMesh", 1, true, "old");
    i64(b, 3);
    // Each record holds three doubles and three colour bytes; the last vertex is (1002, 4, 0).
    for (int i = 0; i < 3; ++i) b.f64(1000.0 + i).f64(2 * i).f64(0.0).u8(1).u8(2).u8(3);
    i64(b, 3);
    b.i32(0).i32(1).i32(2);
    b.i32(0);         // no cameras
    b.i32(2);         // two lists: L differs from V
    b.i32(1).i32(9);  // a link of no camera becomes index 0
    b.i32(0);
    const auto mesh = loadOne<StereoMesh>(b.bytes);
    ASSERT_TRUE(mesh);
    EXPECT_EQ(mesh->vertices.cols(), 3);
    EXPECT_EQ(mesh->colours(2, 1), 3);
    EXPECT_EQ(mesh->indices(2), 2);
    // The frame maps the stored floats back to the placement positions.
    const Eigen::Vector4d back =
        mesh->transform *
        Eigen::Vector4d(mesh->vertices(0, 2), mesh->vertices(1, 2), mesh->vertices(2, 2), 1.0);
    // These are the values written for vertex 2, 1000 + 2 and 2 * 2. The tolerance allows for the
    // rounding of vertices held as floats.
    EXPECT_NEAR(back.x(), 1002.0, 1e-3);
    EXPECT_NEAR(back.y(), 4.0, 1e-3);
    // visibilityIndex 0, 1 did not match the vertices: one empty list for all.
    EXPECT_EQ(mesh->visibility, std::vector<std::vector<uint16_t>>(1));
    // The index gets one entry for each of the three vertices, although the stream held two lists.
    EXPECT_EQ(mesh->visibilityIndex, std::vector<uint32_t>(3, 0));
}

TEST(StereoMesh, SpacingAndDamagedCounts) {
    StereoMesh empty;
    empty.afterLoad("");
    EXPECT_EQ(empty.pointSpacing, 0.0);
    StereoMesh grid;
    // The first 100000 points fill 250 rows of 400 at steps of 1. The other 50000 are shrunk to
    // steps of 0.01, so including them in a mean would give less than 1.
    grid.vertices.resize(3, 150000);
    for (int i = 0; i < 150000; ++i)
        grid.vertices.col(i) =
            Eigen::Vector3f(float(i % 400), float(i / 400), 0.0f) * (i < 100000 ? 1.0f : 0.01f);
    grid.computePointSpacing();
    EXPECT_DOUBLE_EQ(grid.pointSpacing, 1.0);  // the first 100000 only

    TolvTest::LogCapture quiet;
    // A negative count and one of 2^40, far beyond what the stream holds, must both make the load
    // fail.
    for (int64_t bad : {int64_t(-1), int64_t(1) << 40}) {
        StreamBytes b("Tolvek_0458");
        b.record("TolvOmbrin.StereoMesh", 1, true);
        i64(b, 0);
        // Writes a 4 by 4 identity: i % 5 is 0 for 0, 5, 10 and 15, the diagonal. Everything up to
        // the bad count is thus well formed.
        for (int i = 0; i < 16; ++i) b.f64(i % 5 == 0 ? 1.0 : 0.0);
        i64(b, bad);
        // Starts as true, so the check below passes only if loadOne reports the failure.
        bool ok = true;
        EXPECT_FALSE(loadOne<StereoMesh>(b.bytes, &ok));
        EXPECT_FALSE(ok);
    }
}

// --- Textured mesh ---

StereoTexturedMesh::Texture texture(int32_t w, int32_t h, int32_t id) {
    StereoTexturedMesh::Texture t;
    t.width = w;
    t.height = h;
    t.id = id;
    // A 0 by 0 texture gets no pixels, which lets the size test see the bytes that do not depend
    // on content.
    t.pixels.assign(size_t(w * h), 0xFF00FF00u);
    return t;
}

TEST(StereoTexturedMesh, ByteCountsOfThePartHold) {
    StereoTexturedMesh mesh;
    mesh.hasTextures = true;
    mesh.textures.push_back(texture(0, 0, 1001));
    const uint64_t base = mesh.TolvCore::Object::byteSize("Tolvek_0458");
    EXPECT_EQ(mesh.byteSize("Tolvek_0458") - base, 184u);

    // Version 0437 counts the first of three textures only; 0438 adds the further ones.
    mesh.textures = {texture(2, 2, 1001), texture(1, 1, 1002), texture(1, 3, 1003)};
    // The last two terms are the 16 bytes in front of a texture's pixels and its 2 * 2 pixels of 4
    // bytes. In 0438 the further textures follow the same pattern after 4 more bytes: 16 + 4 for
    // the 1 by 1 one, 16 + 12 for the 1 by 3 one.
    EXPECT_EQ(mesh.byteSize("Tolvek_0437") - base, 16u + 24u * 0 + 4 + 4 + 16 + 16);
    EXPECT_EQ(mesh.byteSize("Tolvek_0438") - base,
              mesh.byteSize("Tolvek_0437") - base + 4 + (16 + 4) + (16 + 12));
}

TEST(StereoTexturedMesh, RoundTripAndFixUpsAfterLoad) {
    StereoTexturedMesh mesh;
    mesh.vertices = Eigen::MatrixXf::Random(3, 4);
    mesh.uvs.resize(2, 4);
    // The first four values are the u row and the last four the v row, so u is 1 at vertices 0 and
    // 3, and v is 1 at vertex 0.
    mesh.uvs << 1.0f, 0.9999999f, 0.5f, 1.0f, 1.0f, 0.2f, 0.3f, 0.4f;
    mesh.indices = StereoTexturedMesh::IndexMatrix::LinSpaced(3, 0, 2);
    mesh.meshValues = {5, 6};
    mesh.hasTextures = true;
    mesh.textures = {texture(2, 3, 1001)};
    mesh.textures[0].values = {42};
    TolvTest::LogCapture log;
    auto loaded = loadOne<StereoTexturedMesh>(TolvTest::saveStream({&mesh}));
    ASSERT_TRUE(loaded);
    EXPECT_FALSE(log.contains("Mismatched"));
    EXPECT_EQ(loaded->vertices, mesh.vertices);
    EXPECT_EQ(loaded->indices, mesh.indices);
    EXPECT_EQ(loaded->meshValues, mesh.meshValues);
    ASSERT_EQ(loaded->textures.size(), 1u);
    EXPECT_EQ(loaded->textures[0].pixels, mesh.textures[0].pixels);
    EXPECT_EQ(loaded->textures[0].values, std::vector<int32_t>{42});
    // One texture: u = 1.0 becomes 0.99999; 0.9999999 and every v stay.
    EXPECT_EQ(loaded->uvs(0, 0), 1.0f - 0.00001f);
    EXPECT_EQ(loaded->uvs(0, 3), 1.0f - 0.00001f);
    EXPECT_EQ(loaded->uvs(0, 1), 0.9999999f);
    EXPECT_EQ(loaded->uvs(1, 0), 1.0f);

    // Pairs of stored ids and the ids expected after loading. A repeated 1001 and the id 20000
    // both end as 1001, 1002, whereas the distinct ids 1005, 1002 keep their values and order, and
    // a lone 7 stays.
    struct Case {
        std::vector<int32_t> ids, expected;
    } cases[] = {{{1001, 1001}, {1001, 1002}},
                 {{1005, 1002}, {1005, 1002}},
                 {{7}, {7}},
                 {{1001, 20000}, {1001, 1002}}};
    for (const Case& c : cases) {
        mesh.textures.clear();
        for (int32_t id : c.ids) mesh.textures.push_back(texture(1, 1, id));
        loaded = loadOne<StereoTexturedMesh>(TolvTest::saveStream({&mesh}));
        ASSERT_TRUE(loaded);
        std::vector<int32_t> ids;
        for (const auto& t : loaded->textures) ids.push_back(t.id);
        EXPECT_EQ(ids, c.expected);
    }
}

TEST(StereoTexturedMesh, OldVersionFixturesLoad) {
    // 0431: float64 + uv records, one texture though no hasTextures field.
    StreamBytes b("Tolvek_0431");
    b.record("TolvOmbrin.StereoTexturedMesh", 1, true);
    i64(b, 2);
    b.f64(0).f64(0).f64(0).f32(1.0f).f32(0.5f);
    b.f64(10).f64(0).f64(0).f32(0.0f).f32(0.5f);
    // One index, with value 1, then the two texture sizes 1 and 2 and the 1 * 2 pixels. No id is
    // written, so the 1001 expected below is supplied on loading.
    i64(b, 1);
    b.i32(1);
    i64(b, 1);
    i64(b, 2);
    b.i32(11).i32(12);
    auto mesh = loadOne<StereoTexturedMesh>(b.bytes);
    ASSERT_TRUE(mesh);
    ASSERT_EQ(mesh->textures.size(), 1u);
    EXPECT_EQ(mesh->textures[0].pixels, (std::vector<uint32_t>{11, 12}));
    EXPECT_EQ(mesh->textures[0].id, 1001);
    // Both flags are absent from this layout: hasTextures stays false even though a texture was
    // loaded, and meshFlag comes out true.
    EXPECT_FALSE(mesh->hasTextures);
    EXPECT_TRUE(mesh->meshFlag);
    EXPECT_EQ(mesh->uvs(0, 0), 1.0f - 0.00001f);
    // The transform is rebuilt from the positions.
    const Eigen::Vector4d back =
        mesh->transform *
        Eigen::Vector4d(mesh->vertices(0, 1), mesh->vertices(1, 1), mesh->vertices(2, 1), 1.0);
    EXPECT_NEAR(back.x(), 10.0, 1e-4);

    // 0432: no hasTextures field and no texture.
    StreamBytes c("Tolvek_0432");
    c.record("TolvOmbrin.StereoTexturedMesh", 1, true);
    // The vertex and index counts, both 0, end the record, so the loader must not try to read a
    // texture here.
    i64(c, 0);
    i64(c, 0);
    mesh = loadOne<StereoTexturedMesh>(c.bytes);
    ASSERT_TRUE(mesh);
    EXPECT_TRUE(mesh->textures.empty());

    // 0441: bulk arrays with three discarded words per vertex, hasTextures, meshFlag, further
    // textures and ids.
    StreamBytes d("Tolvek_0441");
    d.record("TolvOmbrin.StereoTexturedMesh", 1, true);
    i64(d, 1);
    d.f64(1).f64(2).f64(3).f32(0.25f).f32(0.75f).i32(0).i32(0).i32(0);
    i64(d, 0);
    d.boolean(true);
    i64(d, 1);
    i64(d, 1);
    d.i32(5);
    // One further texture follows, with its two sizes and the single pixel 6. The ids come after
    // the pixels of both textures, one for each, and since they are distinct they are kept.
    d.i32(1);
    i64(d, 1);
    i64(d, 1);
    d.i32(6);
    d.i32(1003).i32(1004);
    // This last field is meshFlag; the true written earlier is hasTextures.
    d.boolean(false);
    mesh = loadOne<StereoTexturedMesh>(d.bytes);
    ASSERT_TRUE(mesh);
    ASSERT_EQ(mesh->textures.size(), 2u);
    EXPECT_EQ(mesh->textures[1].pixels, std::vector<uint32_t>{6});
    EXPECT_EQ(mesh->textures[1].id, 1004);
    EXPECT_FALSE(mesh->meshFlag);
    EXPECT_EQ(mesh->uvs(1, 0), 0.75f);
}

TEST(StereoTexturedMesh, TextureAccessorsWarnOutsideTheTextures) {
    StereoTexturedMesh mesh;
    mesh.textures = {texture(3, 4, 1001)};
    EXPECT_EQ(mesh.getTextureWidth(0), 3);
    EXPECT_EQ(mesh.getTextureHeight(0), 4);
    // Capturing starts after the valid calls, so the messages come from the bad indices: 1, just
    // past the only texture, and -1. Both calls return 0 instead of throwing.
    TolvTest::LogCapture log;
    EXPECT_EQ(mesh.getTextureWidth(1), 0);
    EXPECT_EQ(mesh.getTextureHeight(-1), 0);
    EXPECT_TRUE(log.contains("StereoTexturedMesh::getTextureWidth(): invalid texture index"));
    EXPECT_TRUE(log.contains("StereoTexturedMesh::getTextureHeight(): invalid texture index"));
}

}  // namespace
