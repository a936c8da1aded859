/*
 * Exercises Settings from defaults XML to the INI files on disk, with each test redirected to a
 * temporary configuration folder. Objects built with false, false start without entries and are
 * filled by hand or through parseXml, while a true second argument brings in the combined file and
 * engine defaults. With a true first argument, values are saved on destruction and read back by
 * the next object, so those tests close a scope before they look at the stores. Keys marked global
 * go to a "Common" store and the others to the program's own one. The organisation name is
 * process-wide state that decides where both stores lie.
 */
#include "app/settings/settings.h"
#include "tests/support/fifo.h"
#include "tests/support/logcapture.h"
#include "tests/app/testapplication.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cfloat>

using TolvTest::LogCapture;

namespace {

// Every test works on its own configuration folder.
class SettingsTest : public ::testing::Test {
protected:
    // Runs before a test creates its first QSettings, since setPath does not affect objects that
    // already exist. The path is process-wide, so each test sets it again for its own folder.
    void SetUp() override {
        testApplication();
        qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, config.path());
    }

    // Lets QSettings work out the file name, so a test can open the program store directly by path
    // and check what was really written.
    QString programStorePath() const {
        QSettings s(QSettings::IniFormat, QSettings::UserScope, Settings::kOrganization,
                    QCoreApplication::applicationName());
        return s.fileName();
    }

    // Wraps the body in the XML header and root element. The file name is fixed, so a second call
    // in the same test would overwrite the first file.
    QString writeDefaults(const QString& body) {
        const QString p = config.filePath("defaults.xml");
        QFile f(p);
        f.open(QIODevice::WriteOnly);
        f.write("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Settings>\n" + body.toUtf8() +
                "</Settings>\n");
        return p;
    }

    // A fixture object is created for each test, and the folder is removed with it.
    QTemporaryDir config;
};

TEST_F(SettingsTest, FreshStoreHoldsFileAndEngineDefaults) {
    LogCapture log;
    Settings file(false, false);
    file.parseXml(":/DefaultSettings.xml", true);
    EXPECT_EQ(log.count(0, "min or max attributes are invalid"), 0);
    EXPECT_EQ(file.keys("").size(), 100u);
    int global = 0, hidden = 0;
    for (const auto& k : file.keys("")) {
        // Keys come back as "Category/Key". isGlobal takes that joined form, while isHidden needs
        // the two halves, split at the first slash.
        const auto slash = k.find('/');
        global += file.isGlobal(QString::fromStdString(k));
        hidden += file.isHidden(k.substr(0, slash), k.substr(slash + 1));
    }
    EXPECT_EQ(global, 1);
    EXPECT_TRUE(file.isGlobal("Application/DiscordIntegrationEnabled"));
    EXPECT_EQ(hidden, 0);
    EXPECT_EQ(file.categories(),
              (std::vector<std::string>{"Application", "Cuda", "Directories", "Interface",
                                        "KeyBindings", "Rendering", "System", "Workspace"}));

    Settings store(false, true);
    // The file defines 100 keys and one is shared, so the engine accounts for 282: 100 + 282 - 1 =
    // 381.
    EXPECT_EQ(store.keys("").size(), 381u);  // Cuda/DeviceList is defined by both
    EXPECT_EQ(store.storedKeys("").size(), 381u);
    // First start: the file's value with the engine's definition.
    EXPECT_EQ(store.getString("Cuda", "DeviceList"), "0 1 2 3 4 5 6 7");
    EXPECT_EQ(store.defaultString("Cuda", "DeviceList"), "0 1 2 3 4 5 6 7 8 9");
    EXPECT_EQ(store.getString("Workspace", "TempPath"), "./Temp");
    EXPECT_EQ(store.getDouble("Workspace", "Accuracy"), 0.02);
    EXPECT_EQ(store.getInt("KeyBindings", "Camera_Pan"), 16777249);
    EXPECT_TRUE(store.getBool("Application", "LogMonospacedFontEnabled"));
    EXPECT_EQ(store.storedKeys("Directories"),
              (std::vector<std::string>{"BubbleViewImport", "Export", "Open", "Project", "Save"}));

    double lo = 0, hi = 0;
    EXPECT_TRUE(store.range(QString("Application"), QString("PointCloudCacheBudget"), lo, hi));
    EXPECT_EQ(lo, 0.0);
    EXPECT_EQ(hi, 128.0);
    // The stored -1 lies outside the range 0 to 128 just read: a range is only recorded with the
    // definition and does not clamp the default value.
    EXPECT_EQ(store.getInt("Application", "PointCloudCacheBudget"), -1);
    EXPECT_FALSE(store.range(QString("Application"), QString("NoSuchKey"), lo, hi));
}

TEST_F(SettingsTest, ValueConversions) {
    Settings s(false, false);
    // The literal "true" ends up as "1", while the std::string "True" below keeps its spelling.
    // That one still reads as true through getBool, but as 0 through getInt.
    s.set("A", "t", "true");
    EXPECT_EQ(s.getString("A", "t"), "1");
    s.set("A", "T", std::string("True"));
    EXPECT_TRUE(s.getBool("A", "T"));
    EXPECT_EQ(s.getInt("A", "T"), 0);
    EXPECT_EQ(s.value("A", "T"), "True");
    s.set("A", "f", false);
    EXPECT_EQ(s.getString("A", "f"), "0");
    s.set("A", "d", 2.5);
    EXPECT_EQ(s.getDouble("A", "d"), 2.5);
    s.set("A", "i", 12);
    EXPECT_EQ(s.getInt("A", "i"), 12);
    // Keys are case-sensitive, so "T" and "t" are two entries, and they are listed in byte order
    // with capitals first.
    EXPECT_EQ(s.storedKeys("A"), (std::vector<std::string>{"T", "d", "f", "i", "t"}));
    EXPECT_TRUE(s.storedKeys("B").empty());
}

TEST_F(SettingsTest, DefaultsFileRules) {
    LogCapture log;
    Settings s(false, false);
    s.parseXml(writeDefaults("<Category name=\"C\">\n"
                             "<Entry key=\"word\" value=\"untrue\"/>\n"
                             "<Entry key=\"halfRange\" value=\"3\" min=\"1\"/>\n"
                             "<Entry value=\"7\" hidden=\"no\"/>\n"
                             "<Entry key=\"badMax\" value=\"3\" min=\"-inf\" max=\"lots\"/>\n"
                             "<Entry key=\"wide\" value=\"5\" min=\"0\" max=\"inf\" global=\"\"/>\n"
                             "</Category>\n<Category name=\"D\"><Entry key=\"x\" value=\"1\"/>"
                             "<Broken></Category>\n<Category name=\"E\"/>"),
               true);
    // The value was "untrue": containing "true" is enough for it to become "1".
    EXPECT_EQ(s.defaultString("C", "word"), "1");
    double lo = 0, hi = 0;
    EXPECT_TRUE(s.range(QString("C"), QString("halfRange"), lo, hi));
    // Only min="1" was given. A half range is not kept as such; both ends become unlimited.
    EXPECT_EQ(lo, -DBL_MAX);
    EXPECT_EQ(hi, DBL_MAX);
    EXPECT_TRUE(s.range(QString("C"), QString("badMax"), lo, hi));
    // "-inf" maps to the lowest double, but the unparsable "lots" yields 0. The range therefore
    // ends at 0 although the entry's value is 3.
    EXPECT_EQ(lo, -DBL_MAX);
    EXPECT_EQ(hi, 0.0);
    EXPECT_EQ(log.count(0, "Settings::parseXml warning: min or max attributes are invalid"), 1);
    // An entry without "key" redefines the previous key (halfRange), hidden.
    EXPECT_EQ(s.defaultString("C", "halfRange"), "7");
    // The attribute was hidden="no", so its presence counts and not its text. The empty global=""
    // on "wide" works the same way.
    EXPECT_TRUE(s.isHidden("C", "halfRange"));
    EXPECT_FALSE(s.isHidden("C", "badMax"));
    EXPECT_TRUE(s.isGlobal("C/wide"));
    EXPECT_TRUE(s.range(QString("C"), QString("wide"), lo, hi));
    EXPECT_EQ(hi, DBL_MAX);
    // Read up to the first XML error: D/x counts, nothing after.
    EXPECT_TRUE(s.exists("D", "x"));
    EXPECT_EQ(s.categories(), (std::vector<std::string>{"C", "D"}));

    // keepCurrent keeps stored values; a missing file changes nothing.
    s.set("C", "word", 5);
    s.parseXml(config.filePath("defaults.xml"), true);
    EXPECT_EQ(s.getInt("C", "word"), 5);
    // Passing false allows stored values to be replaced, so the 5 survives here only because there
    // is no file to read.
    s.parseXml(config.filePath("missing.xml"), false);
    EXPECT_EQ(s.getInt("C", "word"), 5);

    // A FIFO, socket or folder at the path is refused at once, with a line that says why;
    // the settings stay as they were.
    const std::string fifo = config.filePath("fifo.xml").toStdString();
    ASSERT_TRUE(TolvTest::makeFifo(fifo));
    ASSERT_TRUE(QDir(config.path()).mkdir("folder.xml"));
    for (const std::string& path : {fifo, config.filePath("folder.xml").toStdString()}) {
        SCOPED_TRACE(path);
        LogCapture refused;
        // Opening a FIFO that has no writer normally blocks, so the call runs under a time guard:
        // a parser that simply opened the path would hang the test.
        EXPECT_TRUE(TolvTest::finishesPromptly(
            [&] { s.parseXml(QString::fromStdString(path), false); }, fifo));
        EXPECT_EQ(s.getInt("C", "word"), 5);
        EXPECT_EQ(refused.count("Cannot read " + path), 1) << refused.text();
    }
}

TEST_F(SettingsTest, PersistsToProgramAndCommonStores) {
    {
        Settings s(true, true);
        s.set("Application", "DiscordIntegrationEnabled", true);
        s.set("Application", "MaxCpuCores", 6);
        s.set("Workspace", "UnitOfMeasurement", std::string("in"));
        s.set("Custom", "NoDefault", 3);
    }  // the destructor saves

    QSettings program(programStorePath(), QSettings::IniFormat);
    QSettings common(QSettings::IniFormat, QSettings::UserScope, Settings::kOrganization, "Common");
    // Confirms the redirection took effect, so the stores checked here are not the user's real
    // ones.
    EXPECT_TRUE(common.fileName().startsWith(config.path()));
    EXPECT_EQ(common.allKeys(), QStringList({"Application/DiscordIntegrationEnabled"}));
    EXPECT_FALSE(program.contains("Application/DiscordIntegrationEnabled"));
    EXPECT_EQ(program.value("Application/MaxCpuCores").toInt(), 6);
    // Of the 381 default keys, the global one is stored elsewhere and the custom one is added: 381
    // - 1 + 1 = 381.
    EXPECT_EQ(program.allKeys().size(), 381);  // every other key with a value, incl. custom
    EXPECT_TRUE(program.contains("Custom/NoDefault"));

    Settings again(true, true);
    EXPECT_TRUE(again.getBool("Application", "DiscordIntegrationEnabled"));
    EXPECT_EQ(again.getInt("Application", "MaxCpuCores"), 6);
    EXPECT_EQ(again.getString("Workspace", "UnitOfMeasurement"), "in");
    EXPECT_FALSE(again.hasStoredValue("Custom", "NoDefault"));  // no default: not read back
}

TEST_F(SettingsTest, FactoryRestore) {
    Settings s(false, true);
    s.set("Workspace", "Accuracy", 5.0);
    s.set("Cuda", "DeviceList", std::string("0"));
    // Takes whichever key comes first, so the test does not depend on the name of a particular
    // engine setting.
    s.set("Drevantis", s.keys("Drevantis").front(), std::string("changed"));
    s.set("Custom", "Mine", 1);
    // Changes the definition only: default "0.5", hidden, range 1 to 2. It differs from the
    // shipped 0.02, which lets the checks below separate the value from its definition.
    s.setDefault("Workspace", "Accuracy", "0.5", true, 1.0, 2.0);

    // False means current values are overwritten. Accuracy goes from 5.0 to the file's 0.02, not
    // to the "0.5" defined a moment ago.
    s.loadDefaults(false);
    EXPECT_EQ(s.getDouble("Workspace", "Accuracy"), 0.02);
    // Definitions are not replaced by a restore.
    EXPECT_TRUE(s.isHidden("Workspace", "Accuracy"));
    EXPECT_EQ(s.defaultString("Workspace", "Accuracy"), "0.5");
    // The engine's value wins for the key both define.
    EXPECT_EQ(s.getString("Cuda", "DeviceList"), "0 1 2 3 4 5 6 7 8 9");
    EXPECT_EQ(s.getString("Drevantis", s.keys("Drevantis").front()),
              s.defaultString("Drevantis", s.keys("Drevantis").front()));
    // No default exists for this key, so a restore has nothing to put in its place and leaves it
    // alone.
    EXPECT_EQ(s.getInt("Custom", "Mine"), 1);
}

}  // namespace

namespace {

// The program store and the shared "Common" store belong to one maker: the application's
// organisation names both.
TEST_F(SettingsTest, BothStoresFollowTheApplicationsOrganisation) {
    // The organisation name is shared by the whole process, so it is put back at the end; later
    // tests look for their stores under the usual name.
    const QString savedOrganization = QCoreApplication::organizationName();
    QCoreApplication::setOrganizationName("OtherMaker");
    {
        // The scope ends before the stores are opened below, because the values reach the disk in
        // the destructor.
        Settings s(true, true);
        s.set("Application", "DiscordIntegrationEnabled", true);
        s.set("Application", "MaxCpuCores", 5);
    }
    QSettings program(QSettings::IniFormat, QSettings::UserScope, "OtherMaker",
                      QCoreApplication::applicationName());
    QSettings common(QSettings::IniFormat, QSettings::UserScope, "OtherMaker", "Common");
    // Constructing a QSettings does not create its file. If this one exists, Settings itself has
    // written to the fixed organisation's folder.
    QSettings stray(QSettings::IniFormat, QSettings::UserScope, Settings::kOrganization, "Common");
    EXPECT_EQ(program.value("Application/MaxCpuCores").toInt(), 5);
    EXPECT_TRUE(common.value("Application/DiscordIntegrationEnabled").toBool());
    EXPECT_FALSE(QFile::exists(stray.fileName())) << stray.fileName().toStdString();
    {
        // Has to run while "OtherMaker" is still set, as reading back looks up the common store by
        // the current organisation.
        Settings again(true, true);
        EXPECT_TRUE(again.getBool("Application", "DiscordIntegrationEnabled"));
    }
    QCoreApplication::setOrganizationName(savedOrganization);
}

}  // namespace
