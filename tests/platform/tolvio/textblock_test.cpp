// The numbers of the text writers: fixed decimals, rounded to the nearest unit of the last
// decimal, no "-0" forms, and the shortest exact form for values too large for fixed digits.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/tolvio/util/diagnostics.h"
#include "platform/tolvio/util/outputfile.h"
#include "platform/tolvio/util/textblock.h"
#include "tests/platform/tolvio/testhelpers.h"

namespace {

// The words TextBlock writes for the values, one line, in the test's own folder.
std::vector<std::string> written(const std::vector<double>& values, int decimals,
                                 const char* folder) {
    const std::string path = (TolvIOTest::tempFolder(folder) / "n.txt").string();
    TolvIO::Diagnostics diag(nullptr, path);
    TolvIO::OutputFile out(diag);
    EXPECT_TRUE(out.open(path));
    TolvIO::TextBlock block(out);
    for (double v : values) block.number(v, decimals);
    block.integer(255);
    block.integer(-70000);
    block.endLine();
    block.flush();
    EXPECT_TRUE(out.commit());
    std::istringstream text(TolvTest::readText(path));
    std::vector<std::string> words;
    for (std::string w; text >> w;) words.push_back(w);
    EXPECT_EQ(words.size(), values.size() + 2);
    if (words.size() >= 2) {
        EXPECT_EQ(words[words.size() - 2], "255");
        EXPECT_EQ(words.back(), "-70000");
        words.resize(words.size() - 2);
    }
    return words;
}

}  // namespace

TEST(TextBlockNumbers, FixedDecimalsRoundedWithoutNegativeZeros) {
    struct Case {
        double value;
        int decimals;
        const char* text;
    } cases[] = {
        {0, 6, "0.000000"},
        {-4e-7, 6, "0.000000"},  // rounds to zero: no sign
        {-6e-7, 6, "-0.000001"},
        {0.9999996, 6, "1.000000"},  // the carry reaches the whole part
        {-12.5, 0, "-13"},           // half away from zero
        {630000.1234565, 6, "630000.123457"},
        {1e-9, 9, "0.000000001"},
        {123456789.000001, 6, "123456789.000001"},
        {7, 12, "7.000000000000"},
        {0.5, 8, "0.50000000"},
        {99999999.25, 2, "99999999.25"},  // the most digits before the point in one word
        {-99999999.75, 1, "-99999999.8"},
        {99999999.96, 1, "100000000.0"},  // the rounding carries into a ninth digit
        {1e300, 6, nullptr},              // too large for fixed digits: to_chars
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        auto w = written({c.value}, c.decimals, "textblock_fixed");
        ASSERT_EQ(w.size(), 1u);
        if (c.text) {
            EXPECT_EQ(w[0], c.text);
            EXPECT_EQ(TolvIO::TextBlock::writtenAsZero(c.value, c.decimals),
                      std::strtod(c.text, nullptr) == 0);
        } else {
            EXPECT_EQ(std::strtod(w[0].c_str(), nullptr), c.value);
        }
    }
}

TEST(TextBlockNumbers, RandomValuesReadBackWithinHalfAUnit) {
    std::mt19937_64 rng(3);
    for (int decimals : {0, 3, 6, 9, 12}) {
        SCOPED_TRACE(decimals);
        std::vector<double> values;
        for (int i = 0; i < 2000; ++i) {
            const double magnitude = std::pow(10.0, double(rng() % 14) - 6);
            values.push_back((double(rng() % 2000001) / 1e6 - 1) * magnitude);
        }
        auto w = written(values, decimals, "textblock_random");
        ASSERT_EQ(w.size(), values.size());
        const double unit = std::pow(10.0, -decimals);
        for (size_t i = 0; i < values.size(); ++i) {
            const std::string& s = w[i];
            const size_t point = s.find('.');
            ASSERT_EQ(decimals == 0 ? std::string::npos : s.size() - point - 1,
                      decimals == 0 ? std::string::npos : size_t(decimals))
                << s;
            const double back = std::strtod(s.c_str(), nullptr);
            // Half a unit, plus the roundings of the value scaled to units and of the text
            // read back (a part in 2^52 each).
            ASSERT_LE(std::fabs(back - values[i]), 0.5 * unit + 4.5e-16 * std::fabs(values[i]))
                << values[i] << " written " << s;
            ASSERT_FALSE(back == 0 && s[0] == '-') << s;
        }
    }
}

TEST(TextBlockNumbers, IntegersOfEveryLength) {
    const std::string path = (TolvIOTest::tempFolder("textblock_integers") / "i.txt").string();
    TolvIO::Diagnostics diag(nullptr, path);
    TolvIO::OutputFile out(diag);
    ASSERT_TRUE(out.open(path));
    TolvIO::TextBlock block(out);
    const int values[] = {0,  7,     10,   99,    100,  255,      999,        1000,
                          -1, -2048, 2047, 65535, -999, 12345678, 2147483647, -2147483647 - 1};
    std::string expected;
    for (int v : values) {
        block.integer(v);
        expected += std::to_string(v) + " ";
    }
    block.endLine();
    block.flush();
    ASSERT_TRUE(out.commit());
    expected.back() = '\n';
    EXPECT_EQ(TolvTest::readText(path), expected);
}
