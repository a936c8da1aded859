// The fast decimal parser against std::from_chars, and line splitting.

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <random>

#include "platform/tolvio/util/binaryfile.h"
#include "platform/tolvio/util/linereader.h"
#include "tests/platform/tolvio/testhelpers.h"

// Checks the number parser and the line splitter that text files are read with. Numbers are parsed
// by nextNumber and by std::from_chars and must agree in every bit, for hand-picked edge cases and
// for random decimals from a fixed seed. The other test writes a file of about 2 MB with mixed
// line ends and expects each line back in order.
TEST(LineReader, NumbersMatchFromCharsBitForBit) {
    std::mt19937_64 rng(3);
    std::uniform_real_distribution<double> mag(-8, 8);
    // Includes 9007199254740993, which is 2^53 + 1 and has no exact double, a 24-digit integer too
    // large for 64 bits, and the largest and the smallest positive double.
    std::vector<std::string> texts = {"0",
                                      "-0",
                                      "+1.5",
                                      "007.250",
                                      "1e5",
                                      "-2.5E-3",
                                      "nan",
                                      "123456789012345678901234",
                                      "0.1",
                                      "9007199254740993",
                                      "1.7976931348623157e308",
                                      "5e-324",
                                      ".5",
                                      "-.25"};
    char buf[64];
    for (int i = 0; i < 20000; ++i) {
        // Magnitudes run from 1e-8 to 1e8 with either sign. A small negative value with few
        // decimals prints as "-0.00", so the sign of zero is covered too.
        double v = std::pow(10.0, mag(rng)) * (rng() & 1 ? 1 : -1);
        int decimals = int(rng() % 12);
        auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
        texts.emplace_back(buf, r.ptr);
    }
    for (const std::string& t : texts) {
        SCOPED_TRACE(t);
        double expected = 0;
        // std::from_chars rejects a leading plus, which nextNumber has to accept, so only the
        // reference skips it.
        const char* b = t.c_str() + (t[0] == '+' ? 1 : 0);
        auto r = std::from_chars(b, t.c_str() + t.size(), expected);
        ASSERT_EQ(r.ec, std::errc());
        const char* p = t.c_str();
        double got = -1;
        ASSERT_TRUE(TolvIO::nextNumber(p, t.c_str() + t.size(), got));
        // The pointer must have moved past the whole number, since a caller goes on from there.
        EXPECT_EQ(p, t.c_str() + t.size());
        if (std::isnan(expected))
            EXPECT_TRUE(std::isnan(got));
        else
            EXPECT_EQ(std::memcmp(&got, &expected, sizeof got), 0) << got << " vs " << expected;
    }
    double v;
    // Text that starts like a number but does not end as one must fail as a whole: "1.2.3" may not
    // pass as 1.2.
    for (const char* bad : {"1.2.3", "abc", "-", "1x", "--1"}) {
        const char* p = bad;
        EXPECT_FALSE(TolvIO::nextNumber(p, bad + std::strlen(bad), v)) << bad;
    }
}

TEST(LineReader, SplitsLinesAcrossBlocksAndLineEnds) {
    const auto path = (TolvIOTest::tempFolder("lines") / "l.txt").string();
    std::string text;
    for (int i = 0; i < 300000; ++i) text += std::to_string(i) + (i % 3 ? "\n" : "\r\n");
    text += "last";
    std::ofstream(path, std::ios::binary) << text;
    TolvIO::BinaryFile f;
    ASSERT_TRUE(f.open(path));
    TolvIO::LineReader lines(f);
    std::string_view line;
    int n = 0;
    while (lines.next(line)) {
        if (n < 300000)
            ASSERT_EQ(line, std::to_string(n));
        else
            EXPECT_EQ(line, "last");
        ++n;
    }
    // The 300000 numbered lines and the last one, which has no line end.
    EXPECT_EQ(n, 300001);
    EXPECT_FALSE(lines.tooLong());
}
