// The native point-cloud file of a container: header, table, object stream, then one
// record and dense block per stereo point cloud.

#include <algorithm>
#include <cstring>
#include <istream>
#include <map>
#include <ostream>
#include <stdexcept>
#include <streambuf>

#include "platform/posix/regularfilestream.h"
#include "platform/posix/safefile.h"
#include "tolvcore/inputoutput/endian.h"
#include "tolvcore/memory/smartpointer.h"
#include "tolvcore/objectsystems/instream.h"
#include "tolvcore/objectsystems/outstream.h"
#include "tolvcore/utils/fileutils.h"
#include "tolvcore/utils/log.h"
#include "tolvmvs/src/tolvombrin/container/ombrincontainer.h"

namespace TolvOmbrin {

namespace {

// Passed both when saving and when loading the object stream, so the two must change together.
const char* const kStreamVersion = "Tolvek_0458";
const int64_t kHeaderSize = 60;
const int64_t kEntrySize = 18;

// --- Little-endian fields ---

template <typename T>
void putField(char*& at, T value) {
    // The value came in by copy, so swapping its bytes on a big-endian host leaves the caller's
    // variable alone.
    if (!TolvCore::Endian::hostIsLittleEndian() && sizeof(T) > 1)
        TolvCore::Endian::swapBytes(sizeof(T), &value);
    // memcpy is needed because fields are unaligned: inside an 18-byte table entry the 8-byte
    // numbers sit at offsets 2 and 10.
    std::memcpy(at, &value, sizeof(T));
    at += sizeof(T);
}

// Reads back what putField wrote and moves the cursor on, so the order of calls is the file
// layout. Nothing here checks bounds; the caller must have the bytes in hand.
template <typename T>
T takeField(const char*& at) {
    T value;
    std::memcpy(&value, at, sizeof(T));
    if (!TolvCore::Endian::hostIsLittleEndian() && sizeof(T) > 1)
        TolvCore::Endian::swapBytes(sizeof(T), &value);
    at += sizeof(T);
    return value;
}

// Field offsets are magic 0, version 4, entry count 12, stream size 20, reserved 28, and the table
// starts at 60. The length depends only on the number of entries (3 entries give 60 + 54 = 114
// bytes), which lets save() write a placeholder first and overwrite it in place later.
std::string headerBytes(const OmbrinContainerHeader& header,
                        const std::vector<OmbrinContainerEntry>& entries) {
    std::string bytes(size_t(kHeaderSize + kEntrySize * int64_t(entries.size())), '\0');
    char* at = &bytes[0];
    std::memcpy(at, header.magic, 4);
    at += 4;
    putField(at, header.version);
    putField(at, header.entryCount);
    putField(at, header.objectStreamSize);
    std::memcpy(at, header.reserved, 32);
    at += 32;
    for (const OmbrinContainerEntry& entry : entries) {
        putField(at, entry.kind);
        putField(at, entry.offset);
        putField(at, entry.length);
    }
    return bytes;
}

// Decodes without judging: counts and sizes may be negative or huge, so callers must check them
// before using them. The buffer must hold 60 bytes.
OmbrinContainerHeader parseHeader(const char* bytes) {
    OmbrinContainerHeader header;
    const char* at = bytes;
    std::memcpy(header.magic, at, 4);
    at += 4;
    header.version = takeField<int64_t>(at);
    header.entryCount = takeField<int64_t>(at);
    header.objectStreamSize = takeField<int64_t>(at);
    std::memcpy(header.reserved, at, 32);
    return header;
}

OmbrinContainerEntry parseEntry(const char* bytes) {
    OmbrinContainerEntry entry;
    const char* at = bytes;
    entry.kind = takeField<int16_t>(at);
    entry.offset = takeField<int64_t>(at);
    entry.length = takeField<int64_t>(at);
    return entry;
}

// Compares three bytes only; the fourth is read into the header but not tested.
bool hasMagic(const char* bytes) {
    return bytes[0] == 'Y' && bytes[1] == 'R' && bytes[2] == 'A';
}

// Bytes from the read position to the end; -1 when the stream cannot seek.
int64_t measureRemaining(std::istream& in, int64_t& start) {
    const std::streampos here = in.tellg();
    if (here == std::streampos(-1)) return -1;
    in.seekg(0, std::ios::end);
    const std::streampos end = in.tellg();
    in.clear();
    in.seekg(here);
    start = int64_t(here);
    if (end == std::streampos(-1) || end < here || !in) return -1;
    return int64_t(end - here);
}

// Gives the other objects of each list that share an element's name that name followed by
// "(2)", "(3)", ...
template <typename T>
void makeUnique(std::vector<TolvCore::SmartPointer<T>>& list) {
    // Each element in turn keeps its name and the others that equal it are renamed, so new names
    // are themselves compared in later rounds. With A, A, A(2), the first round turns the second
    // into A(2), and the second round turns the third into A(2)(2).
    for (size_t i = 0; i < list.size(); ++i) {
        if (!list[i]) continue;
        // A copy, not a reference: if the same object is listed twice, the loop below renames it
        // while the old name is still being compared.
        const std::string taken = list[i]->name;
        int counter = 2;
        for (size_t j = 0; j < list.size(); ++j)
            if (j != i && list[j] && list[j]->name == taken)
                list[j]->name = taken + "(" + std::to_string(counter++) + ")";
    }
}

// A std::streambuf over a SafeFileWriter that can also seek back over bytes written
// already, so the header can be rewritten once the table is known.
class SeekableWriterBuffer : public std::streambuf {
public:
    // The writer is held by reference and must outlive this buffer. No put area is set up, so
    // characters reach overflow() or xsputn() at once and nothing waits here to be flushed.
    explicit SeekableWriterBuffer(TolvPlatform::SafeFileWriter& writer) : m_writer(writer) {}

protected:
    // End-of-file as argument means there is no character to write, and that counts as success.
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        const char byte = traits_type::to_char_type(c);
        return xsputn(&byte, 1) == 1 ? c : traits_type::eof();
    }
    // m_position never passes the end of the written data, because seekoff() refuses such targets.
    // Example: with 100 bytes written and m_position at 90, a 25-byte write replaces 10 bytes
    // through writeAt() and appends 15, leaving m_position at 115. Any failure returns 0, which
    // makes std::ostream set its bad bit.
    std::streamsize xsputn(const char* data, std::streamsize size) override {
        if (size <= 0) return 0;
        const uint64_t end = m_writer.position();
        uint64_t n = uint64_t(size);
        // Bytes over ones already written, then new ones at the end.
        if (m_position < end) {
            const uint64_t over = std::min(n, end - m_position);
            if (!m_writer.writeAt(m_position, data, size_t(over))) return 0;
            m_position += over;
            data += over;
            n -= over;
        }
        if (n > 0) {
            if (!m_writer.write(data, size_t(n))) return 0;
            m_position += n;
        }
        return size;
    }
    // Also answers tellp(), which asks for offset 0 from the current position. Targets from 0 up
    // to and including the end are accepted; going beyond would leave a gap that the writer's
    // append cannot fill.
    pos_type seekoff(off_type offset, std::ios_base::seekdir direction,
                     std::ios_base::openmode which) override {
        if (!(which & std::ios_base::out)) return pos_type(off_type(-1));
        const int64_t end = int64_t(m_writer.position());
        const int64_t base = direction == std::ios_base::beg
                                 ? 0
                                 : (direction == std::ios_base::cur ? int64_t(m_position) : end);
        const int64_t target = base + int64_t(offset);
        if (target < 0 || target > end) return pos_type(off_type(-1));
        m_position = uint64_t(target);
        return pos_type(off_type(target));
    }
    pos_type seekpos(pos_type position, std::ios_base::openmode which) override {
        return seekoff(off_type(position), std::ios_base::beg, which);
    }
    // With nothing buffered, a flush only reports whether the writer has failed so far.
    int sync() override { return m_writer.ok() ? 0 : -1; }

private:
    TolvPlatform::SafeFileWriter& m_writer;
    uint64_t m_position = 0;
};

}  // namespace

// --- Saving ---

void OmbrinContainer::makeNamesUnique() {
    // Each list is handled by itself, so a camera and a mesh may share a name. For stereo point
    // clouds the names matter to the file, since loadNative() finds the cloud of a dense block by
    // name.
    makeUnique(cameras);
    makeUnique(pointClouds);
    makeUnique(stereoPointClouds);
    makeUnique(stereoMeshes);
    makeUnique(stereoTexturedMeshes);
}

bool OmbrinContainer::save(std::ostream& out) {
    try {
        // The container need not begin at offset 0 of the output. The start is kept for the header
        // rewrite, and a stream that cannot tell its position is refused before any object is
        // renamed.
        const std::streampos start = out.tellp();
        if (!out.good() || start == std::streampos(-1)) {
            TOLV_LOG(0, "OmbrinContainer::save() error:"
                            << "the output cannot be written.");
            return false;
        }
        // Must come before the object stream is written, so that the names stored there equal
        // those in the dense records further down.
        makeNamesUnique();

        OmbrinContainerHeader header;
        header.entryCount = int64_t(stereoPointClouds.size());
        std::vector<OmbrinContainerEntry> entries(stereoPointClouds.size());
        // Reserves the room for header and table; stream size, offsets and lengths are not known
        // yet.
        const std::string placeholder = headerBytes(header, entries);
        out.write(placeholder.data(), std::streamsize(placeholder.size()));

        TolvCore::OutStream stream("Dummy");
        stream.topLevelObjects.push_back(this);
        if (!out.good() || !stream.save(out, kStreamVersion)) {
            TOLV_LOG(0, "OmbrinContainer::save() error:"
                            << "Failed to save object system stream.");
            return false;
        }
        const std::streampos afterStream = out.tellp();
        // Excludes header and table. With start 0 and two clouds the placeholder takes 96 bytes,
        // so a position of 1096 after the stream gives a size of 1000.
        header.objectStreamSize = int64_t(afterStream - start) - int64_t(placeholder.size());

        for (size_t i = 0; i < stereoPointClouds.size(); ++i) {
            StereoPointCloud* cloud = stereoPointClouds[i].get();
            OmbrinContainerEntry& entry = entries[i];
            entry.kind = kOmbrinEntryDenseData;
            // Counted from the beginning of the output, not from start; the loader seeks to this
            // value directly.
            entry.offset = int64_t(out.tellp());
            // Zero-filled, and at most 127 name bytes are copied, so the 128-byte name field ends
            // in a zero byte. The dense version follows at offset 128.
            char record[kOmbrinDenseRecordSize] = {};
            if (cloud)
                std::memcpy(record, cloud->name.data(), std::min<size_t>(cloud->name.size(), 127));
            char* at = record + 128;
            putField(at, kOmbrinDenseVersion);
            out.write(record, kOmbrinDenseRecordSize);
            // An empty slot in the list fails the whole save, as does a cloud that cannot write
            // its dense points.
            if (!cloud || !out.good() || !cloud->saveDenseData(out)) {
                TOLV_LOG(0, "OmbrinContainer::save() error:"
                                << "Failed to save `" << (cloud ? cloud->name : std::string())
                                << "` dense data.");
                return false;
            }
            // Covers the 136-byte record as well as the dense block behind it.
            entry.length = int64_t(out.tellp()) - entry.offset;
        }

        const std::streampos end = out.tellp();
        const std::string final = headerBytes(header, entries);
        // Everything is known now, so the real header and table replace the placeholder, which has
        // the same length. The position then returns to the end, so that a caller can go on
        // writing behind the container.
        out.seekp(start);
        out.write(final.data(), std::streamsize(final.size()));
        out.seekp(end);
        out.flush();
        // Checked after the flush, so a failure in any write or seek since the last dense block is
        // still reported.
        if (!out.good()) {
            TOLV_LOG(0, "OmbrinContainer::save() error:"
                            << "the file could not be written.");
            return false;
        }
        return true;
    } catch (const std::exception& e) {
        // Exceptions, for example from a failed allocation, end here and become a false result.
        TOLV_LOG(0, "OmbrinContainer::save() error:" << e.what());
    } catch (...) {
        TOLV_LOG(0, "OmbrinContainer::save() unknown error.");
    }
    return false;
}

bool OmbrinContainer::saveFile(const std::string& path, std::string* error,
                               TolvPlatform::TargetLinks links) {
    TolvPlatform::SafeFileWriter writer;
    bool ok = writer.open(path, links);
    if (ok) {
        // The buffer and stream live only in this block, so both are gone before commit() replaces
        // the target.
        SeekableWriterBuffer buffer(writer);
        std::ostream out(&buffer);
        ok = save(out) && writer.ok();
        if (!ok) writer.fail("the native file could not be written");
    }
    // Reached only when every byte was accepted. A failing commit takes the same path as a failed
    // write: the temporary file is discarded and the reason is passed on.
    if (ok) ok = writer.commit();
    if (!ok) {
        writer.discard();
        TOLV_LOG(0, "OmbrinContainer::save() error:"
                        << "Cannot write " << path << ": " << writer.errorText());
        if (error) *error = writer.errorText();
    }
    return ok;
}

// --- Loading ---

bool OmbrinContainer::adoptLoaded(std::vector<TolvCore::Object*>& topLevel, const char* operation) {
    // The top-level objects are ours once the stream has loaded; counted pointers release
    // them (and whatever only they reach) when this returns.
    std::vector<TolvCore::SmartPointer<TolvCore::Object>> owners(topLevel.begin(), topLevel.end());
    // The counted pointers above own the objects now, so the stream's list must no longer name
    // them.
    topLevel.clear();
    // Only the first top-level object counts; further ones are released with owners.
    OmbrinContainer* loaded =
        owners.empty() ? nullptr : dynamic_cast<OmbrinContainer*>(owners.front().get());
    if (!loaded) {
        TOLV_LOG(0, operation << "invalid file: the file holds no point-cloud container.");
        return false;
    }
    *this = *loaded;
    // The assignment shared the listed objects, so they outlive the loaded container, which is
    // released here.
    return true;
}

// Goes back to the start because load() may have read the magic, then hands over all remaining
// bytes as one stream. There is no table here, so no dense blocks are read.
bool OmbrinContainer::loadOldFormat(std::istream& in, int64_t start, int64_t size) {
    in.clear();
    in.seekg(start);
    TolvCore::InStream stream("dummy");
    if (!stream.load(in, uint64_t(size), TolvCore::tempDirectory(), kStreamVersion)) return false;
    return adoptLoaded(stream.topLevelObjects, "OmbrinContainer::load() error: ");
}

// Expects the stream at start and at least 60 bytes in size, both ensured by load(). Members stay
// untouched until adoptLoaded() succeeds; after that, trouble with a dense block is only a
// warning.
bool OmbrinContainer::loadNative(std::istream& in, int64_t start, int64_t size, int pointBudget) {
    char headerBuffer[kHeaderSize];
    in.read(headerBuffer, kHeaderSize);
    const OmbrinContainerHeader header = parseHeader(headerBuffer);
    const int64_t afterHeader = size - kHeaderSize;
    // Dividing the room instead of multiplying the count avoids overflow with a huge count. A
    // 96-byte file leaves 36 bytes behind the header, so at most 2 entries pass.
    if (header.entryCount < 0 || header.entryCount > afterHeader / kEntrySize) {
        TOLV_LOG(0, "OmbrinContainer::load() error: "
                        << "the table is larger than the file.");
        return false;
    }
    std::vector<char> table(size_t(header.entryCount * kEntrySize));
    if (!table.empty()) in.read(table.data(), std::streamsize(table.size()));
    const int64_t afterTable = afterHeader - header.entryCount * kEntrySize;
    // Covers a short read of the header or table too, and keeps the object stream within the bytes
    // that remain.
    if (!in || header.objectStreamSize < 0 || header.objectStreamSize > afterTable) {
        TOLV_LOG(0, "OmbrinContainer::load() error: "
                        << "Failed to get the objects.");
        return false;
    }
    TolvCore::InStream stream("dummy");
    if (!stream.load(in, uint64_t(header.objectStreamSize), TolvCore::tempDirectory(),
                     kStreamVersion)) {
        TOLV_LOG(0, "OmbrinContainer::load() error: "
                        << "Failed to get the objects.");
        return false;
    }
    // Has to come before the dense loop, which looks for its clouds in this container's own list.
    if (!adoptLoaded(stream.topLevelObjects, "OmbrinContainer::load() error: ")) return false;

    const int64_t end = start + size;
    for (int64_t e = 0; e < header.entryCount; ++e) {
        const OmbrinContainerEntry entry = parseEntry(&table[size_t(e * kEntrySize)]);
        if (entry.kind != kOmbrinEntryDenseData) continue;
        // The record size is subtracted from the end rather than added to the offset, because a
        // damaged offset near the 64-bit limit would overflow.
        if (entry.offset < start || entry.offset > end - kOmbrinDenseRecordSize) {
            TOLV_LOG(1, "OmbrinContainer::load() warning:"
                            << "a table entry points outside the file.");
            continue;
        }
        // An earlier dense block may have left end or fail bits set, and with a fail bit the seek
        // and the read would do nothing.
        in.clear();
        in.seekg(entry.offset);
        char record[kOmbrinDenseRecordSize];
        if (!in.read(record, kOmbrinDenseRecordSize)) continue;
        // The length is capped at 128 in case the name field holds no zero byte.
        const std::string cloudName(record, strnlen(record, 128));
        const char* at = record + 128;
        const uint64_t denseVersion = takeField<uint64_t>(at);

        StereoPointCloud* cloud = nullptr;
        for (const auto& candidate : stereoPointClouds)
            if (candidate && candidate->name == cloudName) {
                cloud = candidate.get();
                break;
            }
        if (!cloud) {
            TOLV_LOG(1, "OmbrinContainer::load() warning:"
                            << "Object `" << cloudName << "` not found in the container.");
            continue;
        }
        const int32_t mainPoints = int32_t(cloud->points.cols());
        // Main points came with the object stream and use up the budget first. With a budget of
        // 1000 and 800 main points, at most 200 dense points are read; with a budget of 800 or
        // less, none.
        if (pointBudget <= mainPoints) continue;
        if (!cloud->loadDenseData(in, denseVersion, pointBudget - mainPoints))
            TOLV_LOG(1, "OmbrinContainer::load() warning:"
                            << "Failed to load dense data for `" << cloudName << "`.");
    }
    // Bits left by the last dense block do not count as a failed load, so the caller gets a usable
    // stream.
    in.clear();
    return true;
}

// Chooses the format by content. Input shorter than a header, or without the magic, goes to the
// old-format reader.
bool OmbrinContainer::load(std::istream& in, int pointBudget) {
    try {
        int64_t start = 0;
        const int64_t size = measureRemaining(in, start);
        if (size < 0) {
            TOLV_LOG(0, "OmbrinContainer::load() error: "
                            << "the input cannot be read.");
            return false;
        }
        bool native = false;
        if (size >= kHeaderSize) {
            char magic[4] = {};
            in.read(magic, 4);
            native = bool(in) && hasMagic(magic);
            // Rewinds so that both readers start from the same position; clearing first lets the
            // seek work even after a failed read.
            in.clear();
            in.seekg(start);
        }
        return native ? loadNative(in, start, size, pointBudget) : loadOldFormat(in, start, size);
    } catch (const std::exception& e) {
        TOLV_LOG(0, "OmbrinContainer::load() error: " << e.what());
    } catch (...) {
        TOLV_LOG(0, "OmbrinContainer::load() unknown error.");
    }
    return false;
}

bool OmbrinContainer::loadFile(const std::string& path, int pointBudget) {
    TolvPlatform::RegularFileStream in(path);
    if (!in.good()) {
        TOLV_LOG(0, "OmbrinContainer::load() error: "
                        << "Cannot open " << path << ": " << in.error());
        return false;
    }
    return load(in, pointBudget);
}

// The header is filled in before the magic is tested, so it may be changed even when the result is
// false. The entries change only after the whole table has been read; their kinds and offsets are
// not checked here.
bool OmbrinContainer::peek(std::istream& in, OmbrinContainerHeader& header,
                           std::vector<OmbrinContainerEntry>& entries) {
    try {
        int64_t start = 0;
        const int64_t size = measureRemaining(in, start);
        // A stream that cannot seek measures as -1 and is turned away here as well.
        if (size < kHeaderSize) {
            TOLV_LOG(0, "OmbrinContainer::peek: error: invalid file or not the new format.");
            return false;
        }
        char headerBuffer[kHeaderSize];
        if (!in.read(headerBuffer, kHeaderSize)) {
            TOLV_LOG(0, "OmbrinContainer::peek: error: invalid file or not the new format.");
            return false;
        }
        header = parseHeader(headerBuffer);
        if (!hasMagic(headerBuffer)) {
            TOLV_LOG(0, "OmbrinContainer::peek: error: invalid format.");
            return false;
        }
        // The same bound as in loadNative(), tested before the count decides an allocation.
        if (header.entryCount < 0 || header.entryCount > (size - kHeaderSize) / kEntrySize) {
            TOLV_LOG(0, "OmbrinContainer::peek: error: the table is larger than the file.");
            return false;
        }
        std::vector<char> table(size_t(header.entryCount * kEntrySize));
        if (!table.empty() && !in.read(table.data(), std::streamsize(table.size()))) {
            TOLV_LOG(0, "OmbrinContainer::peek: error: invalid file or not the new format.");
            return false;
        }
        entries.assign(size_t(header.entryCount), OmbrinContainerEntry());
        for (size_t e = 0; e < entries.size(); ++e)
            entries[e] = parseEntry(&table[e * size_t(kEntrySize)]);
        return true;
    } catch (const std::exception& e) {
        TOLV_LOG(0, "OmbrinContainer::peek: error:" << e.what());
    } catch (...) {
        TOLV_LOG(0, "OmbrinContainer::peek: unknown error.");
    }
    return false;
}

}  // namespace TolvOmbrin
