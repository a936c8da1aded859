// libFuzzer entry for one scan reader, chosen by TOLV_FUZZ_EXTENSION. The reader takes paths,
// so every input is written to a file first. E57 inputs get their page checksums recomputed,
// so that mutations reach the XML and binary sections instead of stopping at the checksum.

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/tolvio/meshreader.h"
#include "platform/tolvio/util/crc32c.h"

namespace {

std::string inputPath() {
    const char* dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    return std::string(dir) + "/tolvio_fuzz_" + std::to_string(getpid()) + "." TOLV_FUZZ_EXTENSION;
}

void resealE57(std::vector<uint8_t>& b) {
    if (b.size() < 48 || std::memcmp(b.data(), "ASTM-E57", 8) != 0) return;
    uint64_t pageSize;
    std::memcpy(&pageSize, b.data() + 40, 8);
    if (pageSize != 1024) return;
    for (size_t p = 0; p + pageSize <= b.size(); p += pageSize) {
        uint32_t c = TolvIO::crc32c(b.data() + p, pageSize - 4);
        b[p + pageSize - 4] = uint8_t(c >> 24);
        b[p + pageSize - 3] = uint8_t(c >> 16);
        b[p + pageSize - 2] = uint8_t(c >> 8);
        b[p + pageSize - 1] = uint8_t(c);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = inputPath();
    std::vector<uint8_t> bytes(data, data + size);
    if (std::string(TOLV_FUZZ_EXTENSION) == "e57") resealE57(bytes);
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    TolvIO::IMeshReader* reader = TolvIO::CreateMeshReader(nullptr);
    reader->canRead(path.c_str());
    for (unsigned scan = 0; scan < 3; ++scan) {
        if (!reader->open(path.c_str(), scan)) break;
        if (reader->isValid()) {
            auto p = reader->getPoints();
            volatile double sink = p.cols > 0 ? p.data[3 * p.cols - 1] : 0;
            (void)sink;
        }
        if (scan + 1 >= reader->getScanCount()) break;
    }
    delete reader;
    return 0;
}
