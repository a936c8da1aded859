/*
 * Checks a settings store that keeps definitions (default text, hidden flag, range) apart from
 * stored values. A definition is filed under its category and key joined by a slash; getters read
 * the stored value first and fall back to the default text, which is converted on reading. The
 * first group of tests covers these rules on small stores made by hand. The second loads the
 * engine's built-in definitions through the same setDefault and checks their counts, selected rows
 * and order, and that stored values survive the loading.
 */
#include "tolvcore/settings/settings.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <locale>
#include <map>
#include <sstream>

#include "tests/support/logcapture.h"
#include "tests/support/memorysettings.h"

using TolvTest::LogCapture;

namespace {

// A store with no definitions until a test makes them.
struct MemorySettings : TolvTest::MemorySettings {
    MemorySettings() : TolvTest::MemorySettings(false) {}
};

// Records every definition it is given, in order.
class RecordingSettings : public MemorySettings {
public:
    void setDefault(const std::string& category, const std::string& key, const std::string& value,
                    bool hidden, double minimum, double maximum) override {
        // Noted before forwarding, so a key defined twice would appear twice here, while the store
        // itself would hold one definition.
        calls.push_back(makeKey(category, key));
        MemorySettings::setDefault(category, key, value, hidden, minimum, maximum);
    }
    std::vector<std::string> calls;
};

using Strings = std::vector<std::string>;

TEST(Settings, OneDefinitionListsKeyCategoryAndOpenRange) {
    MemorySettings settings;
    settings.setDefault("Cuda", "DeviceList", "0 1 2 3 4 5 6 7 8 9", false, -DBL_MAX, DBL_MAX);
    EXPECT_EQ(settings.makeKey("Cuda", "DeviceList"), "Cuda/DeviceList");
    // With a category the bare key names come back; with an empty one, the full paths of the whole
    // store.
    EXPECT_EQ(settings.keys("Cuda"), Strings{"DeviceList"});
    EXPECT_EQ(settings.keys(""), Strings{"Cuda/DeviceList"});
    EXPECT_EQ(settings.categories(), Strings{"Cuda"});
    double minimum = 0, maximum = 0;
    EXPECT_TRUE(settings.range("Cuda", "DeviceList", minimum, maximum));
    EXPECT_EQ(minimum, -DBL_MAX);
    EXPECT_EQ(maximum, DBL_MAX);
    EXPECT_EQ(settings.getString("Cuda", "DeviceList"), "0 1 2 3 4 5 6 7 8 9");
}

TEST(Settings, SecondDefinitionReplacesAllFieldsAndKeepsTheStoredValue) {
    MemorySettings settings;
    settings.setDefault("A", "k", "1", true, 0, 10);
    settings.set("A", "k", 5);
    // The stored 5 lies outside the new range of -1 to 1 and is still returned below: a
    // redefinition neither drops nor clamps it.
    settings.setDefault("A", "k", "2", false, -1, 1);
    EXPECT_EQ(settings.defaultString("A", "k"), "2");
    EXPECT_FALSE(settings.isHidden("A", "k"));
    double minimum = 0, maximum = 0;
    settings.range("A", "k", minimum, maximum);
    EXPECT_EQ(minimum, -1);
    EXPECT_EQ(maximum, 1);
    EXPECT_EQ(settings.definitions().size(), 1u);
    EXPECT_EQ(settings.getInt("A", "k"), 5);
}

// One default text and what each of the three typed getters must make of it.
struct TextCase {
    const char* text;
    bool asBool;
    int asInt;
    double asDouble;
};

TEST(Settings, DefaultTextsReadAsBoolIntAndDouble) {
    // Among these texts just "0" and "false" read as false; "False", "no" and the empty text are
    // true. The bool is not taken from the number: "0.1" is true although its int is 0. The int
    // reading stops at the first character that does not fit, so "1e-5" gives 1, while the double
    // reading takes the exponent too.
    const TextCase cases[] = {
        {"0", false, 0, 0.0},     {"false", false, 0, 0.0},   {"1", true, 1, 1.0},
        {"", true, 0, 0.0},       {"False", true, 0, 0.0},    {"no", true, 0, 0.0},
        {"0.1", true, 0, 0.1},    {"2.5", true, 2, 2.5},      {"7500", true, 7500, 7500.0},
        {" 42x", true, 42, 42.0}, {"1e-5", true, 1, 0.00001}, {"-3", true, -3, -3.0},
        {"./Temp", true, 0, 0.0},
    };
    MemorySettings settings;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Each round redefines the same pair, which works because a later definition replaces the
        // earlier one.
        settings.setDefault("T", "k", c.text, false, -DBL_MAX, DBL_MAX);
        EXPECT_EQ(settings.defaultBool("T", "k"), c.asBool);
        EXPECT_EQ(settings.defaultInt("T", "k"), c.asInt);
        EXPECT_DOUBLE_EQ(settings.defaultDouble("T", "k"), c.asDouble);
    }
}

TEST(Settings, UndefinedPairWarnsOncePerQuestionAndGivesSafeAnswers) {
    MemorySettings settings;
    LogCapture log;
    // Asking whether a pair exists, or listing the keys of an unknown category, must not warn; the
    // five questions after that each log one line.
    EXPECT_FALSE(settings.exists("Drevantis", "Missing"));
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(settings.keys("Drevantis"), Strings{});

    // The fallback text "0" agrees with the int 0 and the false expected next.
    EXPECT_EQ(settings.defaultString("Drevantis", "Missing"), "0");
    EXPECT_EQ(settings.defaultInt("Drevantis", "Missing"), 0);
    EXPECT_FALSE(settings.defaultBool("Drevantis", "Missing"));
    EXPECT_TRUE(settings.isHidden("Drevantis", "Missing"));
    // Started at 0 so that the checks below prove range() fills in the open limits even when it
    // returns false.
    double minimum = 0, maximum = 0;
    EXPECT_FALSE(settings.range("Drevantis", "Missing", minimum, maximum));
    EXPECT_EQ(minimum, -DBL_MAX);
    EXPECT_EQ(maximum, DBL_MAX);
    ASSERT_EQ(log.lines().size(), 5u);
    // The message names the key but not the category, hence the count of 0 for "Drevantis".
    EXPECT_EQ(log.count("Missing value not found"), 5);
    EXPECT_EQ(log.count("Drevantis"), 0);
}

TEST(Settings, GettersPreferTheStoredValue) {
    MemorySettings settings;
    settings.setDefault("Drevantis", "MaxKeypointsPerImage", "7500", false, 500, DBL_MAX);
    settings.setDefault("Drevantis", "SaveImageMatching", "0", true, -DBL_MAX, DBL_MAX);
    EXPECT_EQ(settings.getInt("Drevantis", "MaxKeypointsPerImage"), 7500);
    // 12 is below the defined minimum of 500 and is still stored and returned: the range describes
    // the setting but is not enforced here.
    settings.set("Drevantis", "MaxKeypointsPerImage", 12);
    EXPECT_EQ(settings.getInt("Drevantis", "MaxKeypointsPerImage"), 12);
    EXPECT_EQ(settings.defaultInt("Drevantis", "MaxKeypointsPerImage"), 7500);

    EXPECT_FALSE(settings.getBool("Drevantis", "SaveImageMatching"));
    // The default does not fix a type: the same key takes a text, a bool and a double in turn,
    // each replacing the one before.
    settings.set("Drevantis", "SaveImageMatching", "true");
    EXPECT_TRUE(settings.getBool("Drevantis", "SaveImageMatching"));
    settings.set("Drevantis", "SaveImageMatching", false);
    EXPECT_FALSE(settings.getBool("Drevantis", "SaveImageMatching"));
    settings.set("Drevantis", "SaveImageMatching", 0.25);
    EXPECT_DOUBLE_EQ(settings.getDouble("Drevantis", "SaveImageMatching"), 0.25);
    // Three writes to the second key still leave one entry for it.
    EXPECT_EQ(settings.storedKeys("Drevantis"),
              (Strings{"MaxKeypointsPerImage", "SaveImageMatching"}));
}

TEST(Settings, CategoryWithTheSeparatorIsSplitAtItsFirstOccurrence) {
    MemorySettings settings;
    // The joined path is "a/b/c". Splitting it at the first slash gives category "a" and key
    // "b/c", so asking for category "a/b" finds nothing.
    settings.setDefault("a/b", "c", "1", false, -DBL_MAX, DBL_MAX);
    settings.setDefault("ab", "d", "1", false, -DBL_MAX, DBL_MAX);
    EXPECT_EQ(settings.definitions().begin()->first, "a/b/c");
    EXPECT_EQ(settings.categories(), (Strings{"a", "ab"}));
    EXPECT_EQ(settings.keys("a"), Strings{"b/c"});
    EXPECT_EQ(settings.keys("a/b"), Strings{});
    // A category that merely begins with the requested one does not match.
    EXPECT_EQ(settings.keys("ab"), Strings{"d"});
}

// --- Engine defaults ---

struct CategoryCount {
    // The rows figure includes the hidden ones, so "Orvellia" has 61 - 27 = 34 visible
    // definitions.
    const char* category;
    size_t rows;
    size_t hidden;
};

TEST(EngineDefaults, TenCategoriesAnd282DefinitionsWithTheirHiddenCounts) {
    MemorySettings settings;
    TolvCore::Settings::setEngineDefaults(&settings);
    // Categories come back in alphabetical order, not in the order in which they were defined.
    EXPECT_EQ(settings.categories(),
              (Strings{"BundleAdjustment", "Cuda", "Drevantis", "Orthophoto", "Orvellia", "Stereo",
                       "Surface", "Texture", "Workspace", "Wrapper"}));
    EXPECT_EQ(settings.keys("").size(), 282u);

    // The row counts add up to the 282 checked above, so a definition that moves to another
    // category shows up here even though the total stays the same.
    const CategoryCount counts[] = {
        {"Orvellia", 61, 27}, {"BundleAdjustment", 10, 0}, {"Stereo", 62, 33},
        {"Surface", 60, 33},  {"Texture", 26, 5},          {"Orthophoto", 12, 1},
        {"Wrapper", 32, 23},  {"Drevantis", 16, 7},        {"Workspace", 2, 0},
        {"Cuda", 1, 0},
    };
    for (const auto& c : counts) {
        SCOPED_TRACE(c.category);
        const Strings keys = settings.keys(c.category);
        EXPECT_EQ(keys.size(), c.rows);
        size_t hidden = 0;
        // A bool adds 0 or 1, so this counts the hidden keys.
        for (const auto& key : keys) hidden += settings.isHidden(c.category, key);
        EXPECT_EQ(hidden, c.hidden);
    }
    // Loading the definitions must not create stored values; otherwise later changes to a default
    // would be masked by them.
    EXPECT_TRUE(settings.values.empty());
}

struct Row {
    const char* category;
    const char* key;
    // Compared as text, exactly as defined, so "0.1" and "0.10" would differ.
    const char* value;
    bool hidden;
    double minimum;
    double maximum;
};

// A row with these limits has no bound on that side.
const double kLow = -DBL_MAX;
const double kHigh = DBL_MAX;

TEST(EngineDefaults, RowsHoldTheirValuesRangesAndHiddenFlags) {
    const Row rows[] = {
        // Read by the program.
        {"Drevantis", "AccuracyThreshold", "0.1", false, 0, kHigh},
        {"Drevantis", "DownscaleFactor", "1", false, 0, 16},
        {"Drevantis", "KeypointNumberOfLevels", "24", false, 4, 40},
        {"Drevantis", "KeypointNumberOfLevelsPerOctave", "4", false, 1, kHigh},
        {"Drevantis", "MatchingBreakup", "1", false, 0, 2},
        {"Drevantis", "MatchingPreemptiveNeighborFeatures", "8", false, 0, kHigh},
        {"Drevantis", "MaxKeypointsPerImage", "7500", false, 500, kHigh},
        {"Drevantis", "MaxResolution", "6000", false, 320, kHigh},
        {"Drevantis", "MinInliersRatio", "0.2", false, 0.00001, 1},
        {"Drevantis", "KeypointDiscriminativeThreshold", "1.5", true, kLow, kHigh},
        {"Drevantis", "MinimumMatches", "10", true, kLow, kHigh},
        {"Drevantis", "MinResolution", "1500", true, 320, kHigh},
        {"Drevantis", "RansacMaxIterations", "1000", true, kLow, kHigh},
        {"Drevantis", "SaveImageMatching", "0", true, kLow, kHigh},
        {"Drevantis", "UseMasking", "1", true, 0, 1},
        {"Drevantis", "VerboseOutput", "0", true, kLow, kHigh},
        {"Workspace", "TempPath", "./Temp", false, kLow, kHigh},
        {"Workspace", "UpVector", "Z", false, kLow, kHigh},
        {"Cuda", "DeviceList", "0 1 2 3 4 5 6 7 8 9", false, kLow, kHigh},
        // Rows of the other categories with values of their own.
        {"Orvellia", "KeypointNumberOfLevels", "20", false, 4, 40},
        {"Orvellia", "MatchingBreakup", "2", false, 0, 2},
        {"Orvellia", "KeypointNumberOfLevelsPerOctave", "4", true, 1, kHigh},
        {"Orvellia", "UseMasking", "1", false, kLow, kHigh},
        {"Orvellia", "PInlier", "0.8", true, 0.00001, 0.99999},
        {"Orvellia", "MinimumTracksPerViewPairOnBA", "5", true, 0, 255},
        {"BundleAdjustment", "RemoveInvalidCameras", "false", false, 0, 1},
        {"Surface", "PCVarianceThreshold", "0.0001", true, 0.0000000001, 0.0001},
        {"Texture", "MaxTextureSize", "8192", false, 512, 32768},
        {"Orthophoto", "Width", "1024", false, 1, 1048576},
        {"Wrapper", "MaxVerticesMorpher", "3000", false, 10, 2147483647},
        {"Wrapper", "DebugFolder", "Temp", true, kLow, kHigh},
        // "Orvellia" rows that mirror their "Drevantis" row.
        {"Orvellia", "DownscaleFactor", "1", false, 0, 16},
        {"Orvellia", "MaxKeypointsPerImage", "7500", false, 500, kHigh},
        {"Orvellia", "MinInliersRatio", "0.2", false, 0.00001, 1},
        {"Orvellia", "MinResolution", "1500", true, 320, kHigh},
        {"Orvellia", "SaveImageMatching", "0", true, kLow, kHigh},
        // Rows without values of their own.
        {"Orvellia", "ANNNumberOfFeatures", "0", false, kLow, kHigh},
        {"Stereo", "UseLegacyMaxFlow", "0", true, kLow, kHigh},
        {"Surface", "VerboseOutput", "0", true, kLow, kHigh},
        {"Wrapper", "GlobalIterations", "0", false, kLow, kHigh},
    };
    MemorySettings settings;
    TolvCore::Settings::setEngineDefaults(&settings);
    // Opened after the loading, so the empty log checked at the end speaks for the reads alone.
    LogCapture log;
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.category) + "/" + row.key);
        // Checked first and fatal, because an undefined pair also answers "0", hidden and
        // unbounded, which is just what a row such as "Stereo/UseLegacyMaxFlow" expects.
        ASSERT_TRUE(settings.exists(row.category, row.key));
        EXPECT_EQ(settings.defaultString(row.category, row.key), row.value);
        EXPECT_EQ(settings.isHidden(row.category, row.key), row.hidden);
        double minimum = 0, maximum = 0;
        EXPECT_TRUE(settings.range(row.category, row.key, minimum, maximum));
        EXPECT_EQ(minimum, row.minimum);
        EXPECT_EQ(maximum, row.maximum);
    }
    // The two categories overlap but are not copies: this key is defined for "Drevantis" alone.
    // The question does not log, so the log stays empty.
    EXPECT_FALSE(settings.exists("Orvellia", "AccuracyThreshold"));
    // Nothing has been stored, so these getters must fall back to the default texts and convert
    // them.
    EXPECT_EQ(settings.getInt("Drevantis", "MaxKeypointsPerImage"), 7500);
    EXPECT_DOUBLE_EQ(settings.getDouble("Drevantis", "MinInliersRatio"), 0.2);
    EXPECT_FALSE(settings.getBool("Drevantis", "SaveImageMatching"));
    EXPECT_EQ(settings.getString("Cuda", "DeviceList"), "0 1 2 3 4 5 6 7 8 9");
    EXPECT_TRUE(log.lines().empty());
}

TEST(EngineDefaults, DefinitionsGoThroughTheStoresSetDefaultInOrder) {
    RecordingSettings settings;
    // Stored before any definition exists, and below the minimum of 500 that the defaults bring.
    // The checks below show that it is neither overwritten nor raised.
    settings.set("Drevantis", "MaxKeypointsPerImage", 100);
    TolvCore::Settings::setEngineDefaults(&settings);
    // Fatal, because the fixed positions read below would be out of bounds in a shorter list.
    ASSERT_EQ(settings.calls.size(), 282u);
    EXPECT_EQ(settings.calls.front(), "Orvellia/ANNNumberOfFeatures");
    // Positions follow from the row counts: the 61 "Orvellia" rows fill 0 to 60, so the next
    // category starts at 61. "Drevantis" starts at 263, and its 16 rows, 2 for "Workspace" and 1
    // for "Cuda" end at 281.
    EXPECT_EQ(settings.calls[61], "BundleAdjustment/AdjustInternals");
    EXPECT_EQ(settings.calls[263], "Drevantis/AccuracyThreshold");
    EXPECT_EQ(settings.calls.back(), "Cuda/DeviceList");
    // Stored values are left alone.
    EXPECT_EQ(settings.values.size(), 1u);
    EXPECT_EQ(settings.getInt("Drevantis", "MaxKeypointsPerImage"), 100);

    // Running it again changes nothing.
    const auto before = settings.definitions();
    // The definitions saved just above are a copy, so this second run cannot alter what it is
    // compared with.
    TolvCore::Settings::setEngineDefaults(&settings);
    const auto& after = settings.definitions();
    ASSERT_EQ(after.size(), before.size());
    for (const auto& entry : before) {
        // at() throws for a key that is gone, which fails the test. Together with the equal sizes
        // this proves that both runs hold the same keys.
        const auto& other = after.at(entry.first);
        EXPECT_EQ(other.value, entry.second.value);
        EXPECT_EQ(other.hidden, entry.second.hidden);
        EXPECT_EQ(other.minimum, entry.second.minimum);
        EXPECT_EQ(other.maximum, entry.second.maximum);
    }
    // A null store must be accepted; returning without a crash is the whole check.
    TolvCore::Settings::setEngineDefaults(nullptr);
}

}  // namespace
