// Save and load throughput of the object streams for one object holding 200 MB of bulk
// arrays (points, colours, indices), to and from memory and a file, next to a plain
// memcpy / fwrite / fread of the same number of bytes.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <istream>
#include <memory>
#include <ostream>
#include <streambuf>
#include <vector>

#include "tolvcore/objectsystems/functionlist.h"
#include "tolvcore/objectsystems/instream.h"
#include "tolvcore/objectsystems/object.h"
#include "tolvcore/objectsystems/outstream.h"

namespace {

// Sends one large object through OutStream and InStream, and sets each direction beside a raw copy
// of the same number of bytes. The object is a shared static, built before any timed loop, and
// streamSize() predicts its saved length, which sizes the memory buffers and is the length handed
// to load. Loading needs the class factory registered first. The loaded objects are deleted within
// each pass, and the file cases remove their temporary file at the end.
const char* const kVersion = "Tolvek_0458";
const size_t kPoints = 10000000;  // 120 MB of coordinates, 40 MB colours, 40 MB indices

// The record is the base part, a 64-bit count, then coordinates, colours and indices. load, save
// and byteSize each spell out this layout and must be changed together.
class BenchCloud : public TolvCore::Object {
public:
    // Must equal the name given to insertObjectFactory in addBenchCloudFactory.
    std::string className() const override { return "Bench.Cloud"; }

    static TolvCore::Object* create(TolvCore::InStream& stream) {
        // The caller receives ownership of the raw pointer; here deleteLoaded ends its life.
        auto* cloud = new BenchCloud;
        cloud->load(stream);
        return cloud;
    }

    void load(TolvCore::InStream& stream) override {
        Object::load(stream);
        int64_t count = 0;
        // One point takes 12 + 4 + 4 = 20 bytes. The count is checked against the stream before
        // any array is read; if either test fails, the arrays stay empty and the byte check below
        // still runs.
        if (stream.readInt64(count) && stream.canRead(count, 3 * 4 + 4 + 4)) {
            stream.readArray(3 * count, coordinates);
            stream.readArray(count, colours);
            stream.readArray(count, indices);
        }
        // Has to come last, because byteSize is computed from the arrays just filled.
        stream.checkLoadedBytes(stream.position() - stream.recordStart(),
                                byteSize(stream.version()));
    }

    void save(TolvCore::OutStream& stream) override {
        // Taken before the base class writes, since byteSize includes the base part.
        const uint64_t start = stream.position();
        Object::save(stream);
        // One count serves all three arrays, and load reads 3 * count coordinates, so the sizes
        // must stay in the ratio 3 : 1 : 1.
        stream.writeInt64(int64_t(indices.size()));
        stream.writeArray(int64_t(coordinates.size()), coordinates.data());
        stream.writeArray(int64_t(colours.size()), colours.data());
        stream.writeArray(int64_t(indices.size()), indices.data());
        stream.checkSavedBytes(stream.position() - start, byteSize(stream.version()));
    }

    uint64_t byteSize(const std::string& version) const override {
        // The 8 is the count field. For 10000000 points this gives 8 + 120000000 + 40000000 +
        // 40000000 = 200000008 bytes on top of the base part.
        return Object::byteSize(version) + 8 + 4 * coordinates.size() + 4 * colours.size() +
               4 * indices.size();
    }

    std::vector<float> coordinates;
    std::vector<uint32_t> colours;
    std::vector<uint32_t> indices;
};

void addBenchCloudFactory() {
    TolvCore::insertObjectFactory("Bench.Cloud", &BenchCloud::create);
}

BenchCloud& theCloud() {
    static BenchCloud cloud = [] {
        BenchCloud c;
        c.name = "cloud";
        c.coordinates.resize(3 * kPoints);
        c.colours.resize(kPoints);
        c.indices.resize(kPoints);
        for (size_t i = 0; i < c.coordinates.size(); ++i) c.coordinates[i] = float(i) * 0.001f;
        for (size_t i = 0; i < kPoints; ++i) {
            // The product is cut to its low 32 bits: i = 2 gives 5308871522 - 4294967296 =
            // 1013904226. The multiplier is odd, so no two points get the same value.
            c.colours[i] = uint32_t(i * 2654435761u);
            c.indices[i] = uint32_t(i);
        }
        return c;
    }();
    return cloud;
}

uint64_t streamSize() {
    // Adds a fixed 27 bytes to the object's own size. BM_SaveToMemory reports an error if the
    // bytes written differ from this sum, so a format change shows up there.
    return 11 + 16 + theCloud().byteSize(kVersion);
}

// A stream buffer over caller-owned memory that can seek, so InStream can measure it.
class MemoryBuffer : public std::streambuf {
public:
    // Write and read areas cover the same memory, and the whole size is readable from the start,
    // whether or not anything has been written.
    MemoryBuffer(char* data, size_t size) {
        setp(data, data + size);
        setg(data, data, data + size);
    }
    size_t written() const { return size_t(pptr() - pbase()); }

protected:
    // Moves the read position only, whatever mode is asked for; the write position stays where it
    // is.
    pos_type seekoff(off_type off, std::ios::seekdir dir, std::ios::openmode) override {
        const off_type base = dir == std::ios::beg   ? 0
                              : dir == std::ios::cur ? gptr() - eback()
                                                     : egptr() - eback();
        const off_type target = base + off;
        // The end itself is a valid target. With 100 bytes, -10 from the end gives 90 and 0 gives
        // 100, while 101 from the start returns -1 and leaves the position unchanged.
        if (target < 0 || target > egptr() - eback()) return pos_type(off_type(-1));
        setg(eback(), eback() + target, egptr());
        return pos_type(target);
    }
    pos_type seekpos(pos_type pos, std::ios::openmode which) override {
        return seekoff(off_type(pos), std::ios::beg, which);
    }
};

std::string tempFile(const char* name) {
    return (std::filesystem::temp_directory_path() / name).string();
}

// Without this, each pass would leave another cloud of about 200 MB in memory.
void deleteLoaded(TolvCore::InStream& stream) {
    for (TolvCore::Object* object : stream.topLevelObjects) delete object;
}

void BM_MemcpyBaseline(benchmark::State& state) {
    const size_t size = streamSize();
    std::vector<char> source(size, 1);
    std::unique_ptr<char[]> target(new char[size]);
    // Touches every page before the timing starts, so the loop measures copying and not the first
    // page faults.
    std::memset(target.get(), 0, size);
    for (auto _ : state) {
        std::memcpy(target.get(), source.data(), size);
        benchmark::DoNotOptimize(target.get());
    }
    state.SetBytesProcessed(int64_t(state.iterations() * size));
}

void BM_SaveToMemory(benchmark::State& state) {
    BenchCloud& cloud = theCloud();
    const size_t size = streamSize();
    std::unique_ptr<char[]> target(new char[size]);
    std::memset(target.get(), 0, size);
    for (auto _ : state) {
        // A new buffer starts at offset 0 again, so each pass overwrites the same memory and
        // written() counts that pass alone.
        MemoryBuffer buffer(target.get(), size);
        std::ostream out(&buffer);
        TolvCore::OutStream stream("bench");
        stream.topLevelObjects.push_back(&cloud);
        if (!stream.save(out, kVersion) || buffer.written() != size)
            state.SkipWithError("save failed");
    }
    state.SetBytesProcessed(int64_t(state.iterations() * size));
}

// Loading allocates the arrays of a new object each time; so does the baseline.
void BM_MemcpyNewBufferBaseline(benchmark::State& state) {
    const size_t size = streamSize();
    std::vector<char> source(size, 1);
    for (auto _ : state) {
        // Not cleared first, unlike in BM_MemcpyBaseline: the cost of fresh memory is meant to be
        // in the time.
        std::unique_ptr<char[]> target(new char[size]);
        std::memcpy(target.get(), source.data(), size);
        benchmark::DoNotOptimize(target.get());
    }
    state.SetBytesProcessed(int64_t(state.iterations() * size));
}

void BM_LoadFromMemory(benchmark::State& state) {
    TolvCore::initList().runAll();
    // Without the factory the stream could not turn the stored class name into a BenchCloud.
    addBenchCloudFactory();
    const size_t size = streamSize();
    std::vector<char> saved(size);
    {
        MemoryBuffer buffer(saved.data(), size);
        std::ostream out(&buffer);
        TolvCore::OutStream stream("bench");
        stream.topLevelObjects.push_back(&theCloud());
        stream.save(out, kVersion);
    }
    for (auto _ : state) {
        MemoryBuffer buffer(saved.data(), size);
        std::istream in(&buffer);
        TolvCore::InStream stream("bench");
        if (!stream.load(in, size, "", kVersion) || stream.topLevelObjects.size() != 1)
            state.SkipWithError("load failed");
        // Freeing is part of the timed pass, as it is for the baseline's buffer.
        deleteLoaded(stream);
    }
    state.SetBytesProcessed(int64_t(state.iterations() * size));
}

void BM_FwriteBaseline(benchmark::State& state) {
    const size_t size = streamSize();
    std::vector<char> source(size, 1);
    const std::string path = tempFile("bench_streams_plain.bin");
    for (auto _ : state) {
        FILE* file = std::fopen(path.c_str(), "wb");
        std::fwrite(source.data(), 1, size, file);
        // Closing flushes the C library's buffer, so it belongs in the timed pass. Nothing forces
        // the data to the disk, so the page cache takes part in the result.
        std::fclose(file);
    }
    std::remove(path.c_str());
    state.SetBytesProcessed(int64_t(state.iterations() * size));
}

void BM_SaveToFile(benchmark::State& state) {
    BenchCloud& cloud = theCloud();
    const size_t size = streamSize();
    const std::string path = tempFile("bench_streams_object.bin");
    for (auto _ : state) {
        // The stream is closed by its destructor at the end of each pass, which puts the final
        // flush in the time, as fclose does in the baseline.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        TolvCore::OutStream stream("bench");
        stream.topLevelObjects.push_back(&cloud);
        if (!stream.save(out, kVersion)) state.SkipWithError("save failed");
    }
    std::remove(path.c_str());
    state.SetBytesProcessed(int64_t(state.iterations() * size));
}

void BM_FreadBaseline(benchmark::State& state) {
    const size_t size = streamSize();
    const std::string path = tempFile("bench_streams_plain.bin");
    {
        // The block frees this second copy before the timed loop begins.
        std::vector<char> source(size, 1);
        FILE* file = std::fopen(path.c_str(), "wb");
        std::fwrite(source.data(), 1, size, file);
        std::fclose(file);
    }
    for (auto _ : state) {
        std::unique_ptr<char[]> target(new char[size]);
        FILE* file = std::fopen(path.c_str(), "rb");
        if (std::fread(target.get(), 1, size, file) != size) state.SkipWithError("read failed");
        std::fclose(file);
        benchmark::DoNotOptimize(target.get());
    }
    std::remove(path.c_str());
    state.SetBytesProcessed(int64_t(state.iterations() * size));
}

void BM_LoadFromFile(benchmark::State& state) {
    TolvCore::initList().runAll();
    addBenchCloudFactory();
    const size_t size = streamSize();
    const std::string path = tempFile("bench_streams_object.bin");
    {
        // The block closes the file before it is opened for reading; otherwise its last bytes
        // could still sit in the output buffer.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        TolvCore::OutStream stream("bench");
        stream.topLevelObjects.push_back(&theCloud());
        stream.save(out, kVersion);
    }
    for (auto _ : state) {
        std::ifstream in(path, std::ios::binary);
        TolvCore::InStream stream("bench");
        if (!stream.load(in, size, "", kVersion) || stream.topLevelObjects.size() != 1)
            state.SkipWithError("load failed");
        deleteLoaded(stream);
    }
    std::remove(path.c_str());
    state.SetBytesProcessed(int64_t(state.iterations() * size));
}

}  // namespace

// Every stream benchmark and its baseline are measured the same way: the same warm-up
// (page cache, allocator and frequency settle before the first timed run), then five
// repetitions reported as mean, median and spread. Compare medians of one run.
void measuredAlike(benchmark::internal::Benchmark* b) {
    b->Unit(benchmark::kMillisecond)
        ->MinWarmUpTime(1.0)
        ->Repetitions(5)
        ->ReportAggregatesOnly(true);
}

// Benchmarks run in the order they are registered, so each baseline comes directly before the
// stream benchmark it is compared with.
BENCHMARK(BM_MemcpyBaseline)->Apply(measuredAlike);
BENCHMARK(BM_SaveToMemory)->Apply(measuredAlike);
BENCHMARK(BM_MemcpyNewBufferBaseline)->Apply(measuredAlike);
BENCHMARK(BM_LoadFromMemory)->Apply(measuredAlike);
BENCHMARK(BM_FwriteBaseline)->Apply(measuredAlike);
BENCHMARK(BM_SaveToFile)->Apply(measuredAlike);
BENCHMARK(BM_FreadBaseline)->Apply(measuredAlike);
BENCHMARK(BM_LoadFromFile)->Apply(measuredAlike);

BENCHMARK_MAIN();
