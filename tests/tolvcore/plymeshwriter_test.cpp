/*
 * Writes PLY files into a per-test folder and checks them against what their own headers promise.
 * readAll loads a file, parseHeader works out header length and body size from the declared
 * elements and properties, and the tests compare these with the real size and decode chosen
 * records. Other tests cover refused input and a write that breaks off, where the folder contents
 * matter as much as the return value. With OpenMesh available, one more test reads a mesh back
 * through that library.
 */
#include "tolvcore/utils/plymeshwriter.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#ifdef TOLV_HAVE_OPENMESH
// g++ 12 warns inside OpenMesh's property containers once they are inlined here.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <OpenMesh/Core/IO/MeshIO.hh>
#include <OpenMesh/Core/Mesh/TriMesh_ArrayKernelT.hh>
#endif

namespace fs = std::filesystem;

namespace {

// A fresh folder per test, removed afterwards.
class PlyMeshWriterTest : public ::testing::Test {
protected:
    // The folder is cleared here as well as in TearDown, since an aborted run would leave files
    // that the folder checks then count. The test name keeps the folders of this fixture apart.
    void SetUp() override {
        dir =
            fs::path(TOLV_TEST_BINARY_DIR) /
            ("ply_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string path(const std::string& name) const { return (dir / name).string(); }
    std::vector<std::string> folderEntries() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir))
            names.push_back(e.path().filename().string());
        return names;
    }
    fs::path dir;
};

std::string readAll(const std::string& path) {
    // Binary mode leaves line ends untouched, so the size of the string is the size of the file.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// What the header promises: its own length, the header lines, and the body size
// derived from the element counts and property types.
struct Header {
    std::vector<std::string> lines;
    size_t headerBytes = 0;
    size_t bodyBytes = 0;
};

// Adds up count times record size over the elements. Three vertices with double x, y, z and two
// triangles give 3 * 24 + 2 * 13 = 98. Without an end_header line the result has no lines and both
// sizes are 0.
Header parseHeader(const std::string& file) {
    static const std::map<std::string, size_t> typeSize = {
        {"char", 1}, {"uchar", 1}, {"short", 2}, {"ushort", 2},
        {"int", 4},  {"uint", 4},  {"float", 4}, {"double", 8}};
    Header h;
    const size_t end = file.find("end_header\n");
    if (end == std::string::npos) return h;
    h.headerBytes = end + std::strlen("end_header\n");
    // Cutting at the end of the header keeps the binary body, which may contain line break bytes,
    // out of the line loop.
    std::istringstream in(file.substr(0, h.headerBytes));
    std::string line;
    size_t count = 0, record = 0;
    // The record size of an element is complete only when the next element starts or the header
    // ends, so its total is added then. The first call adds nothing because count is still 0.
    auto close = [&]() { h.bodyBytes += count * record; };
    while (std::getline(in, line)) {
        h.lines.push_back(line);
        std::istringstream words(line);
        std::string key, a, b, c;
        words >> key;
        if (key == "element") {
            close();
            words >> a >> count;
            record = 0;
        } else if (key == "property") {
            words >> a;
            if (a == "list") {
                // Faces: count byte + three indices (every list here holds triangles).
                words >> b >> c;
                // For uchar and int this is 1 + 3 * 4 = 13 bytes per face.
                record += typeSize.at(b) + 3 * typeSize.at(c);
            } else {
                // at() throws on a type missing from the table, so an unexpected type name cannot
                // pass as size 0.
                record += typeSize.at(a);
            }
        }
    }
    // No element line follows the last element, so its total has to be added here.
    close();
    return h;
}

Eigen::MatrixXd someVertices(int n) {
    Eigen::MatrixXd v(3, n);
    // Each column differs from the others, so a misplaced vertex shows up: column 2 is (1, -2.5,
    // 7.002).
    for (int i = 0; i < n; ++i) v.col(i) << 0.5 * i, -1.25 * i, 1e-3 * i + 7;
    return v;
}

// One case of the layout test: the matrix shapes given to the writer, and the header lines and
// body size they must lead to.
struct LayoutCase {
    const char* name;
    int vertexColumns;
    int colourRows, colourColumns;
    int normalColumns;
    int textureColumns;
    // Rows of the one-column face matrix, three per triangle. A count that is not a multiple of
    // three must leave the faces out.
    int faceEntries;
    const char* texture;
    std::vector<std::string> expectedLines;  // the header between "format" and "end_header"
    size_t expectedBody;
};

TEST_F(PlyMeshWriterTest, HeaderAndBodyFollowTheShapesOfTheMembers) {
    const std::vector<std::string> xyz = {"property double x", "property double y",
                                          "property double z"};
    // Puts the three coordinate properties between the lines expected before and after them, as
    // they occur in every case.
    auto with = [&](std::vector<std::string> front, std::vector<std::string> back) {
        std::vector<std::string> all = front;
        all.insert(all.end(), xyz.begin(), xyz.end());
        all.insert(all.end(), back.begin(), back.end());
        return all;
    };
    // Colours need 3 rows and normals one column per vertex; a mismatch drops that property while
    // the write still succeeds. With everything present a vertex takes 24 + 3 + 12 + 8 = 47 bytes,
    // so three vertices and one face give 141 + 13 = 154.
    const LayoutCase cases[] = {
        {"plain", 3, 0, 0, 0, 0, 0, "", with({"element vertex 3"}, {}), 72},
        {"colours of 4 rows left out", 3, 4, 3, 0, 0, 0, "", with({"element vertex 3"}, {}), 72},
        {"normals of N-1 columns left out", 3, 0, 0, 2, 0, 0, "", with({"element vertex 3"}, {}),
         72},
        {"7 face entries left out", 3, 0, 0, 0, 0, 7, "", with({"element vertex 3"}, {}), 72},
        {"6 face entries give 2 faces", 3, 0, 0, 0, 0, 6, "",
         with({"element vertex 3"}, {"element face 2", "property list uchar int vertex_indices"}),
         72 + 26},
        {"everything", 3, 3, 3, 3, 3, 3, "my texture file.png",
         with({"comment TextureFile my texture file.png", "element vertex 3"},
              {"property uchar red", "property uchar green", "property uchar blue",
               "property float nx", "property float ny", "property float nz",
               "property float texture_u", "property float texture_v", "element face 1",
               "property list uchar int vertex_indices"}),
         3 * (24 + 3 + 12 + 8) + 13},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.name);
        TolvCore::PlyMeshWriter w;
        w.setVertices(someVertices(c.vertexColumns));
        w.setColours(
            TolvCore::PlyMeshWriter::ColourMatrix::Constant(c.colourRows, c.colourColumns, 9));
        w.normals = Eigen::MatrixXf::Constant(3, c.normalColumns, 0.5f);
        w.textureCoordinates = Eigen::MatrixXf::Constant(2, c.textureColumns, 0.25f);
        w.faces = TolvCore::PlyMeshWriter::FaceMatrix::Zero(c.faceEntries, 1);
        for (int i = 0; i < c.faceEntries; ++i) w.faces(i, 0) = i % 3;
        w.textureFileName = c.texture;
        const std::string file = path("out.ply");
        ASSERT_TRUE(w.write(file));
        const std::string bytes = readAll(file);
        const Header h = parseHeader(bytes);
        ASSERT_GE(h.lines.size(), 3u);
        EXPECT_EQ(h.lines.front(), "ply");
        EXPECT_EQ(h.lines[1], "format binary_little_endian 1.0");
        EXPECT_EQ(h.lines.back(), "end_header");
        EXPECT_EQ(std::vector<std::string>(h.lines.begin() + 2, h.lines.end() - 1),
                  c.expectedLines);
        EXPECT_EQ(h.bodyBytes, c.expectedBody);
        // Holds only if the body is neither cut short nor followed by extra bytes.
        EXPECT_EQ(bytes.size(), h.headerBytes + h.bodyBytes);
        // Only the target is left in the folder: no temporary file.
        EXPECT_EQ(folderEntries(), std::vector<std::string>{"out.ply"});
    }
}

// The triangles are the rows of the first column, whatever the column count; a matrix
// without columns holds no triangles.
TEST_F(PlyMeshWriterTest, FacesComeFromTheFirstColumnOfAnyWidth) {
    const std::string faceLine = "element face 2";
    for (const int columns : {0, 1, 2, 5}) {
        SCOPED_TRACE(columns);
        TolvCore::PlyMeshWriter w;
        w.setVertices(someVertices(3));
        w.faces = TolvCore::PlyMeshWriter::FaceMatrix::Constant(6, columns, 7);
        // Column 0 exists only for a width above 0, and it alone gets the real indices. The 7s
        // left in the other columns would show up in the record if they were read.
        if (columns > 0) w.faces.col(0) << 0, 1, 2, 2, 1, 0;
        const std::string file = path("wide.ply");
        ASSERT_TRUE(w.write(file));
        const std::string bytes = readAll(file);
        const Header h = parseHeader(bytes);
        const bool hasFaces = std::find(h.lines.begin(), h.lines.end(), faceLine) != h.lines.end();
        EXPECT_EQ(hasFaces, columns > 0);
        ASSERT_EQ(h.bodyBytes, 72u + (columns > 0 ? 26u : 0u));
        if (columns == 0) continue;
        // The second triangle: count 3, then 2, 1, 0 from column 0 (not the 7s of the others).
        const char* record = bytes.data() + h.headerBytes + 72 + 13;
        int32_t v[3];
        // The indices follow a single count byte and may be unaligned, so they are copied out
        // instead of being read through an int pointer.
        std::memcpy(v, record + 1, sizeof v);
        EXPECT_EQ(record[0], 3);
        EXPECT_EQ(v[0], 2);
        EXPECT_EQ(v[1], 1);
        EXPECT_EQ(v[2], 0);
    }
}

TEST_F(PlyMeshWriterTest, BinaryRecordsHoldTheValuesLittleEndian) {
    TolvCore::PlyMeshWriter w;
    w.setVertices(someVertices(2));
    TolvCore::PlyMeshWriter::ColourMatrix colours(3, 2);
    // Eigen fills row by row, so the two columns, one per vertex, are (255, 2, 4) and (1, 3, 5).
    colours << 255, 1, 2, 3, 4, 5;
    w.setColours(colours);
    w.faces = TolvCore::PlyMeshWriter::FaceMatrix(3, 1);
    w.faces << 1, 0, 70000;  // indices are written as they are
    const std::string file = path("records.ply");
    ASSERT_TRUE(w.write(file));
    const std::string bytes = readAll(file);
    const Header h = parseHeader(bytes);
    // A vertex takes 24 bytes of coordinates and 3 of colour; the single face adds 13.
    ASSERT_EQ(bytes.size(), h.headerBytes + 2 * 27 + 13);
    const unsigned char* body =
        reinterpret_cast<const unsigned char*>(bytes.data()) + h.headerBytes;
    for (int i = 0; i < 2; ++i) {
        const unsigned char* record = body + 27 * i;
        for (int d = 0; d < 3; ++d) {
            double value;
            std::memcpy(&value, record + 8 * d, 8);
            EXPECT_EQ(value, w.vertices(d, i));
        }
        for (int d = 0; d < 3; ++d) EXPECT_EQ(record[24 + d], colours(d, i));
    }
    const unsigned char* face = body + 54;
    EXPECT_EQ(face[0], 3);
    // 70000 is 0x00011170, hence 70 11 01 00 with the lowest byte first. It also lies far beyond
    // the two vertices, which must not stop the write.
    const unsigned char expected[12] = {1, 0, 0, 0, 0, 0, 0, 0, 0x70, 0x11, 0x01, 0x00};
    EXPECT_EQ(0, std::memcmp(face + 1, expected, 12));
}

TEST_F(PlyMeshWriterTest, MillionColouredVerticesGiveTheExpectedBody) {
    TolvCore::PlyMeshWriter w;
    w.setVertices(Eigen::MatrixXd::Random(3, 1000000));
    w.setColours(TolvCore::PlyMeshWriter::ColourMatrix::Constant(3, 1000000, 200));
    const std::string file = path("big.ply");
    ASSERT_TRUE(w.write(file));
    const std::string bytes = readAll(file);
    const Header h = parseHeader(bytes);
    // Without a texture name there is no comment line, so the vertex count is the third line.
    EXPECT_EQ(h.lines[2], "element vertex 1000000");
    EXPECT_EQ(h.bodyBytes, 27000000u);
    EXPECT_EQ(bytes.size(), h.headerBytes + 27000000u);
}

TEST_F(PlyMeshWriterTest, RefusesBadInputWithoutCreatingAFile) {
    // Vertices need exactly 3 rows and at least one column. The cases are an empty matrix, one
    // without columns, one of 2 rows and one of 4.
    const Eigen::MatrixXd badVertices[] = {Eigen::MatrixXd(), Eigen::MatrixXd::Zero(3, 0),
                                           Eigen::MatrixXd::Zero(2, 5),
                                           Eigen::MatrixXd::Zero(4, 5)};
    for (const auto& v : badVertices) {
        TolvCore::PlyMeshWriter w;
        w.setVertices(v);
        EXPECT_FALSE(w.write(path("bad.ply")));
    }
    // A line break in the texture name would end the comment line inside the header.
    TolvCore::PlyMeshWriter w;
    w.setVertices(someVertices(3));
    w.textureFileName = "a\nend_header";
    EXPECT_FALSE(w.write(path("bad.ply")));
    EXPECT_TRUE(folderEntries().empty());
    // A folder that does not exist.
    w.textureFileName.clear();
    EXPECT_FALSE(w.write(path("missing/out.ply")));
}

// A write that fails half-way (the file size limit stands in for a full disk) returns
// false, leaves the previous file intact and removes the temporary file.
TEST_F(PlyMeshWriterTest, FailedWriteKeepsThePreviousFile) {
    const std::string file = path("keep.ply");
    { std::ofstream(file, std::ios::binary) << "previous contents"; }
    TolvCore::PlyMeshWriter w;
    w.setVertices(Eigen::MatrixXd::Random(3, 200000));  // 4.8 MB, beyond the limit below

    struct sigaction ignore = {}, old = {};
    ignore.sa_handler = SIG_IGN;
    // By default SIGXFSZ ends the process when a write passes the size limit. Ignored, it lets
    // that write fail with an error, which the writer can turn into its return value.
    ASSERT_EQ(0, sigaction(SIGXFSZ, &ignore, &old));
    rlimit saved = {};
    ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &saved));
    rlimit small = saved;
    // Only the soft limit is lowered, to 1048576 bytes, so the process may raise it again
    // afterwards. The vertices need 200000 * 24 = 4800000.
    small.rlim_cur = 1 << 20;
    ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &small));
    const bool written = w.write(file);
    // Limit and signal handling apply to the whole process, so both are put back before the
    // checks. The retry at the end also needs the old limit.
    setrlimit(RLIMIT_FSIZE, &saved);
    sigaction(SIGXFSZ, &old, nullptr);

    EXPECT_FALSE(written);
    EXPECT_EQ(readAll(file), "previous contents");
    EXPECT_EQ(folderEntries(), std::vector<std::string>{"keep.ply"});
    // The same writer succeeds once the limit is lifted, replacing the file.
    ASSERT_TRUE(w.write(file));
    const std::string bytes = readAll(file);
    EXPECT_EQ(bytes.size(), parseHeader(bytes).headerBytes + 200000u * 24);
}

#ifdef TOLV_HAVE_OPENMESH
TEST_F(PlyMeshWriterTest, OpenMeshReadsTheMeshBack) {
    // A unit square of two triangles with colours and normals.
    Eigen::MatrixXd v(3, 4);
    // Filled row by row with x, y and z, so vertex 2 is (1, 1, 0.5). The colours below are laid
    // out the same way, which makes vertex 3 (10, 20, 30).
    v << 0, 1, 1, 0, 0, 0, 1, 1, 0.5, 0.5, 0.5, 0.5;
    TolvCore::PlyMeshWriter w;
    w.setVertices(v);
    TolvCore::PlyMeshWriter::ColourMatrix c(3, 4);
    c << 255, 0, 0, 10, 0, 255, 0, 20, 0, 0, 255, 30;
    w.setColours(c);
    w.normals = Eigen::MatrixXf::Zero(3, 4);
    w.normals.row(2).setOnes();
    w.faces = TolvCore::PlyMeshWriter::FaceMatrix(6, 1);
    w.faces << 0, 1, 2, 0, 2, 3;
    const std::string file = path("mesh.ply");
    ASSERT_TRUE(w.write(file));

    using Mesh = OpenMesh::TriMesh_ArrayKernelT<>;
    Mesh mesh;
    // OpenMesh stores colours and normals only in a mesh that has requested them, so both requests
    // have to come before the read.
    mesh.request_vertex_colors();
    mesh.request_vertex_normals();
    OpenMesh::IO::Options options = OpenMesh::IO::Options::VertexColor |
                                    OpenMesh::IO::Options::VertexNormal |
                                    OpenMesh::IO::Options::Binary | OpenMesh::IO::Options::LSB;
    ASSERT_TRUE(OpenMesh::IO::read_mesh(mesh, file, options));
    ASSERT_EQ(mesh.n_vertices(), 4u);
    ASSERT_EQ(mesh.n_faces(), 2u);
    // read_mesh updates the options to what it found, so this shows that the file itself supplied
    // colours.
    EXPECT_TRUE(options.check(OpenMesh::IO::Options::VertexColor));
    for (int i = 0; i < 4; ++i) {
        const auto vh = mesh.vertex_handle(i);
        const auto p = mesh.point(vh);
        // The mesh holds float coordinates by default, so the doubles are narrowed before the
        // comparison.
        for (int d = 0; d < 3; ++d) EXPECT_FLOAT_EQ(p[d], float(v(d, i)));
        const auto col = mesh.color(vh);
        for (int d = 0; d < 3; ++d) EXPECT_EQ(int(col[d]), int(c(d, i)));
        EXPECT_FLOAT_EQ(mesh.normal(vh)[2], 1.0f);
    }
    std::vector<int> indices;
    for (const auto fh : mesh.faces())
        for (const auto vh : mesh.fv_range(fh)) indices.push_back(vh.idx());
    // The order of faces and of the corners within each must survive, not just the set of
    // triangles.
    EXPECT_EQ(indices, (std::vector<int>{0, 1, 2, 0, 2, 3}));
}
#endif

}  // namespace
