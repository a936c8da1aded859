/*
 * Checks BufferIO, which reads and writes the caller's memory at a moving position, and the Endian
 * functions that reverse bytes in place. The mode passed to open sets the direction and whether
 * values are byte-swapped on the way. A buffer has to be closed before it can be opened again. The
 * expected values assume a little-endian host.
 */
#include "tolvcore/inputoutput/bufferio.h"

#include <gtest/gtest.h>

#include <cstring>

#include "tests/support/logcapture.h"
#include "tolvcore/inputoutput/endian.h"

using TolvTest::LogCapture;

namespace {

using TolvCore::BufferIO;

TEST(BufferIO, OpenRefusesAnOpenBufferAndEmptyMemory) {
    unsigned char data[8] = {};
    BufferIO buffer;
    LogCapture log;
    EXPECT_FALSE(buffer.open(0, data, BufferIO::Reading));
    EXPECT_FALSE(buffer.open(8, nullptr, BufferIO::Reading));
    EXPECT_EQ(log.count("Failed to open buffer."), 2);
    ASSERT_TRUE(buffer.open(8, data, BufferIO::Reading));
    EXPECT_FALSE(buffer.open(8, data, BufferIO::Reading));
    EXPECT_EQ(log.count("Buffer is already open."), 1);
    buffer.close();
    EXPECT_EQ(buffer.mode(), BufferIO::Closed);
    EXPECT_EQ(buffer.size(), 0u);
    EXPECT_TRUE(buffer.open(8, data, BufferIO::Writing));
}

// After the first read 2 of the 6 bytes remain. The failed read of 4 skips them and moves the
// position to 6, so even a single byte can't be read afterwards.
TEST(BufferIO, ShortReadMovesToTheEndAndLeavesTheDestination) {
    unsigned char data[6] = {1, 2, 3, 4, 5, 6};
    BufferIO buffer;
    ASSERT_TRUE(buffer.open(6, data, BufferIO::Reading));
    uint32_t value = 0;
    ASSERT_TRUE(buffer.read(4, &value));
    EXPECT_EQ(value, 0x04030201u);
    value = 77;
    EXPECT_FALSE(buffer.read(4, &value));
    EXPECT_EQ(value, 77u);
    EXPECT_EQ(buffer.position(), 6u);
    uint8_t byte = 0;
    EXPECT_FALSE(buffer.read(1, &byte));
}

TEST(BufferIO, SwappedModesReverseEachValue) {
    unsigned char data[8] = {};
    BufferIO writer;
    ASSERT_TRUE(writer.open(8, data, BufferIO::WritingSwapped));
    const uint32_t value = 0x01020304;
    ASSERT_TRUE(writer.write(4, &value));
    EXPECT_EQ(data[0], 0x01);
    EXPECT_EQ(data[3], 0x04);
    // Only 4 bytes are left, so a write of 8 is refused and, as with a short read, the position
    // goes to the end. The value written before stays intact for the reader below.
    EXPECT_FALSE(writer.write(8, &value));
    EXPECT_EQ(writer.position(), 8u);

    BufferIO reader;
    ASSERT_TRUE(reader.open(8, data, BufferIO::ReadingSwapped));
    uint32_t read = 0;
    ASSERT_TRUE(reader.read(4, &read));
    EXPECT_EQ(read, value);
}

TEST(Endian, SwapsTwoFourAndEightBytesAndReportsOtherSizes) {
    uint16_t s = 0x0102;
    uint32_t i = 0x01020304;
    uint64_t l = 0x0102030405060708ull;
    TolvCore::Endian::swapBytes(2, &s);
    TolvCore::Endian::swapBytes(4, &i);
    TolvCore::Endian::swapBytes(8, &l);
    EXPECT_EQ(s, 0x0201);
    EXPECT_EQ(i, 0x04030201u);
    EXPECT_EQ(l, 0x0807060504030201ull);

    uint32_t values[3] = {0x01020304, 0x05060708, 0x0a0b0c0d};
    // Each element is reversed on its own and the elements keep their order.
    TolvCore::Endian::swapArray(4, 3, values);
    EXPECT_EQ(values[2], 0x0d0c0b0au);

    LogCapture log;
    unsigned char odd[3] = {1, 2, 3};
    TolvCore::Endian::swapBytes(3, odd);
    EXPECT_EQ(log.count("Size must be 2, 4 or 8."), 1);
    // An unsupported size is reported, yet the bytes are still reversed: 1, 2, 3 becomes 3, 2, 1.
    EXPECT_EQ(odd[0], 3);
    EXPECT_EQ(odd[2], 1);
}

}  // namespace
