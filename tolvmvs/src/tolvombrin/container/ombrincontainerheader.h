#pragma once

#include <cstdint>

namespace TolvOmbrin {

// The 60 bytes at the start of a native point-cloud file (".kcl"), little-endian:
// magic "YRA\0", version (written as 1, not tested by readers), the number of table
// entries, the byte length of the object stream behind the table, 32 reserved zero bytes.
#pragma pack(push, 1)
struct OmbrinContainerHeader {
    char magic[4] = {'Y', 'R', 'A', '\0'};
    int64_t version = 1;
    int64_t entryCount = 0;
    int64_t objectStreamSize = 0;
    uint8_t reserved[32] = {};
};

// One entry of the table behind the header, 18 bytes with no padding: kind 0 names the
// record (136 bytes: name, dense version) and dense block of one stereo point cloud at the
// absolute file offset; length covers both. Readers skip other kinds.
struct OmbrinContainerEntry {
    int16_t kind = 0;
    int64_t offset = 0;
    int64_t length = 0;
};
#pragma pack(pop)

static_assert(sizeof(OmbrinContainerHeader) == 60, "the file header is 60 bytes");
static_assert(sizeof(OmbrinContainerEntry) == 18, "a table entry is 18 bytes");

// Entry kind of a stereo point cloud's dense data.
constexpr int16_t kOmbrinEntryDenseData = 0;
// Size of the record in front of each dense block: 128 name bytes and the int64 version.
constexpr int64_t kOmbrinDenseRecordSize = 136;
// The dense block layout every save writes.
constexpr int64_t kOmbrinDenseVersion = 4;
// The budget that loads every dense point.
constexpr int kOmbrinLoadEverything = 2147483647;

}  // namespace TolvOmbrin
