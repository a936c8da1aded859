#pragma once

#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "tolvcore/objectsystems/functionlist.h"
#include "tolvcore/objectsystems/instream.h"
#include "tolvcore/objectsystems/outstream.h"

namespace TolvTest {

// Builds object-stream bytes by hand, field by field, little-endian, so that tests can make
// the records of older versions (and damaged ones) exactly as the layouts give them.
class StreamBytes {
public:
    explicit StreamBytes(const std::string& version = std::string()) : bytes(version) {}

    StreamBytes& i32(int32_t v) { return raw(&v, 4); }
    StreamBytes& u8(uint8_t v) { return raw(&v, 1); }
    StreamBytes& f32(float v) { return raw(&v, 4); }
    StreamBytes& f64(double v) { return raw(&v, 8); }
    StreamBytes& boolean(bool v) { return i32(v ? -1 : 0); }
    StreamBytes& str(const std::string& text) {
        i32(int32_t(text.size()));
        bytes += text;
        bytes.append((4 - text.size() % 4) % 4, '\0');
        return *this;
    }
    StreamBytes& raw(const void* data, size_t n) {
        bytes.append(static_cast<const char*>(data), n);
        return *this;
    }
    // The start of a record: optional top-level label, class name, id and object name.
    StreamBytes& record(const std::string& className, int32_t id, bool topLevel,
                        const std::string& name = std::string()) {
        if (topLevel) str("Top Level");
        return str(className).i32(id).str(name);
    }
    // A matrix as row count, column count and the elements row by row.
    StreamBytes& matrix(int32_t rows, int32_t columns, const std::vector<double>& rowMajor) {
        i32(rows).i32(columns);
        for (double v : rowMajor) f64(v);
        return *this;
    }

    std::string bytes;
};

// The bytes of a stream holding the objects as top-level objects.
inline std::string saveStream(const std::vector<TolvCore::Object*>& objects, bool* ok = nullptr,
                              const std::string& version = "Tolvek_0458") {
    std::ostringstream out;
    TolvCore::OutStream stream("test");
    stream.topLevelObjects = objects;
    const bool saved = stream.save(out, version);
    if (ok) *ok = saved;
    return out.str();
}

// Loads the bytes; the top-level objects land in `loaded` (the caller owns them).
inline bool loadStream(const std::string& bytes, std::vector<TolvCore::Object*>& loaded,
                       const std::string& directory = "dir") {
    TolvCore::initList().runAll();
    std::istringstream in(bytes);
    TolvCore::InStream stream("test");
    const bool ok = stream.load(in, bytes.size(), directory, "Tolvek_0458");
    loaded = stream.topLevelObjects;
    return ok;
}

}  // namespace TolvTest
