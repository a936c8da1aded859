#include "platform/tolvio/meshreader.h"

#include <algorithm>
#include <ostream>
#include <vector>

#include "platform/posix/safefile.h"
#include "platform/tolvio/formats/asciireader.h"
#include "platform/tolvio/formats/e57reader.h"
#include "platform/tolvio/formats/lasreader.h"
#include "platform/tolvio/formats/plyreader.h"
#include "platform/tolvio/formats/ptxreader.h"
#include "platform/tolvio/formats/scandata.h"
#include "platform/tolvio/util/binaryfile.h"
#include "platform/tolvio/util/fileformat.h"

namespace TolvIO {
namespace {

// The readable formats first; the vendor formats are listed so that file dialogs offer them,
// and canRead() refuses them (they need the vendors' plug-ins).
const char* const kExtensions[] = {"e57", "ptx", "pts", "xyz",  "txt", "ply",
                                   "las", "fls", "fws", "rdbx", "zfs"};

// Why a compressed LAS file is not read, and what the user can do.
const char* const kLazAdvice =
    "compressed LAS (LAZ) files are not supported; convert the file to uncompressed LAS "
    "(.las) and add that";

// How many scans the file holds when it can be read, from what little of it tells: a
// format's header (for E57 also its XML section, for PTX the clouds' headers), for the other
// text formats that their first lines are points in a layout the reader reads. 0 with the
// reason in the log when it cannot; `empty` receives the scans that hold no points.
int probe(const std::string& path, std::vector<unsigned>& empty, Diagnostics& diag) {
    switch (formatOf(path)) {
        case FileFormat::E57:
            return E57Reader::probe(path, empty, diag);
        case FileFormat::Ptx:
            return PtxReader::probe(path, empty, diag);
        case FileFormat::Ply:
            return PlyReader::probe(path, diag) ? 1 : 0;
        case FileFormat::Las:
            return LasReader::probe(path, diag) ? 1 : 0;
        case FileFormat::Pts:
        case FileFormat::Xyz:
        case FileFormat::Txt:
            return AsciiReader::probe(path, formatOf(path), diag) ? 1 : 0;
        case FileFormat::Laz:
            return diag.fail(kLazAdvice);
        case FileFormat::Vendor:
            return diag.fail("this scanner format needs the vendor's plug-in");
        default:
            return diag.fail("unknown file type");
    }
}

// Panoramas are extracted into this process's private folder, which is removed at exit.
std::string panoramaFolder() {
    return TolvPlatform::privateTemporaryFolder();
}

class MeshReader : public IMeshReader {
public:
    explicit MeshReader(std::ostream* log) : m_log(log) {}

    StringList getFileExtensions() override {
        return {int64_t(sizeof kExtensions / sizeof kExtensions[0]), kExtensions};
    }

    int canRead(const char* path) override {
        m_emptyScans.clear();
        if (!path) return 0;
        Diagnostics diag(m_log, path);
        try {
            const int count = probe(path, m_emptyScans, diag);
            if (count <= 0) m_emptyScans.clear();
            return count;
        } catch (const std::bad_alloc&) {
            diag.fail("not enough memory to read the file");
        } catch (const std::exception& e) {
            diag.fail(std::string("unexpected error: ") + e.what());
        }
        return 0;
    }

    bool open(const char* path, unsigned scanIndex) override {
        m_data.clear();
        m_data.scanCount = 0;
        m_valid = false;
        m_path = path ? path : "";
        m_scanIndex = scanIndex;
        Diagnostics diag(m_log, m_path);
        bool ok = false;
        try {
            switch (formatOf(m_path)) {
                case FileFormat::E57:
                    ok = E57Reader::read(m_path, scanIndex, panoramaFolder(), m_data, diag);
                    break;
                case FileFormat::Ptx:
                    ok = PtxReader::read(m_path, scanIndex, m_data, diag);
                    break;
                case FileFormat::Ply:
                    ok = PlyReader::read(m_path, scanIndex, m_data, diag);
                    break;
                case FileFormat::Las:
                    ok = LasReader::read(m_path, scanIndex, m_data, diag);
                    break;
                case FileFormat::Pts:
                case FileFormat::Xyz:
                case FileFormat::Txt:
                    ok = AsciiReader::read(m_path, formatOf(m_path), scanIndex, m_data, diag);
                    break;
                case FileFormat::Laz:
                    diag.fail(kLazAdvice);
                    break;
                case FileFormat::Vendor:
                    diag.fail("this scanner format needs the vendor's plug-in");
                    break;
                default:
                    diag.fail("unknown file type");
                    break;
            }
        } catch (const std::bad_alloc&) {
            ok = diag.fail("not enough memory to read the file");
        } catch (const std::exception& e) {
            ok = diag.fail(std::string("unexpected error: ") + e.what());
        }
        if (!ok) {
            unsigned count = m_data.scanCount;
            m_data.clear();
            m_data.scanCount = count;
            return false;
        }
        // A point without a place (NaN or infinite coordinates) cannot be shown, measured or
        // aligned: it goes here, for every format, and the log says how many went.
        if (const size_t dropped = m_data.dropNonFinitePoints())
            diag.warn(std::to_string(dropped) +
                      " points with coordinates that are not numbers were left out");
        m_valid = m_data.size() > 0;
        if (!m_valid) diag.fail("scan " + std::to_string(scanIndex) + " has no points");
        return true;
    }

    bool isValid() override { return m_valid; }
    bool hasColors() override { return !m_data.colors.empty(); }
    bool hasIntensities() override { return !m_data.intensities.empty(); }
    bool hasPose() override { return m_data.hasPose; }
    bool hasScannerAtOrigin() override { return !m_data.hasPose && m_data.scannerAtOrigin; }

    MatrixView<const double> getPoints() override {
        return {m_data.points.empty() ? nullptr : m_data.points.data(), 3, int64_t(m_data.size())};
    }
    MatrixView<const float> getNormals() override {
        if (m_data.normals.empty()) return {nullptr, 3, 0};
        return {m_data.normals.data(), 3, int64_t(m_data.normals.size() / 3)};
    }
    MatrixView<const uint8_t> getColors() override {
        if (m_data.colors.empty()) return {nullptr, 3, 0};
        return {m_data.colors.data(), 3, int64_t(m_data.colors.size() / 3)};
    }
    FloatArray getIntensities() override {
        if (m_data.intensities.empty()) return {nullptr, 0};
        return {m_data.intensities.data(), int64_t(m_data.intensities.size())};
    }
    // Only the scan opened last has its image written out.
    const char* getImagePath(unsigned scanIndex) override {
        if (scanIndex != m_scanIndex || m_data.imagePath.empty()) return nullptr;
        return m_data.imagePath.c_str();
    }
    const double* getPose() override { return m_data.pose; }
    unsigned getScanCount() override { return m_data.scanCount; }
    MatrixView<const uint32_t> getRowColumnIndices() override {
        if (m_data.rowColumn.empty()) return {nullptr, 2, 0};
        return {m_data.rowColumn.data(), 2, int64_t(m_data.rowColumn.size() / 2)};
    }
    void getGridSize(int64_t* rows, int64_t* columns) override {
        if (rows) *rows = m_data.gridRows;
        if (columns) *columns = m_data.gridColumns;
    }
    bool canReadScan(unsigned scanIndex) override {
        return std::find(m_emptyScans.begin(), m_emptyScans.end(), scanIndex) ==
               m_emptyScans.end();
    }

private:
    std::ostream* m_log;  // not owned
    std::string m_path;
    ScanData m_data;
    bool m_valid = false;
    unsigned m_scanIndex = 0;
    std::vector<unsigned> m_emptyScans;  // of the file canRead() answered for last
};

}  // namespace

IMeshReader* CreateMeshReader(void* log) {
    return new MeshReader(static_cast<std::ostream*>(log));
}

}  // namespace TolvIO
