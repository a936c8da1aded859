/*
 * Exercises the start-up registration of object factories, then the size, lookup and id numbering
 * of objects. Tests on the ObjectRegistry fixture share process-wide state, namely the init list,
 * the term list and the factory map, so a test that adds to them or tears them down has to put
 * back what it changed. The plain Object tests at the end work on local objects and do not use
 * that fixture.
 */
#include "tolvcore/objectsystems/object.h"

#include <gtest/gtest.h>

#include "tests/support/logcapture.h"
#include "testobjects.h"
#include "tolvcore/objectsystems/factorymap.h"
#include "tolvcore/objectsystems/functionlist.h"

using TolvTest::LogCapture;

namespace {

using TolvCore::FunctionList;
using TolvCore::Object;

class ObjectRegistry : public ::testing::Test {
protected:
    // Runs before each registry test, because the factory map outlives a test and may have been
    // destroyed and partly rebuilt by an earlier one.
    void SetUp() override { runInitList(); }
};

int occurrences(const FunctionList& list, FunctionList::Function function) {
    int n = 0;
    // The comparison yields 0 or 1. Entries past count are ignored, even if the array still holds
    // old values there.
    for (int i = 0; i < list.count; ++i) n += list.entries[i] == function;
    return n;
}

TEST_F(ObjectRegistry, HookCalledFromManyFilesRegistersOnce) {
    // Every file including object.h called the hook during static initialisation.
    for (int i = 0; i < 300; ++i) EXPECT_TRUE(TolvCore::registerObjectFactory());
    EXPECT_EQ(occurrences(TolvCore::initList(), &TolvCore::addObjectFactory), 1);
    EXPECT_EQ(occurrences(TolvCore::termList(), &TolvCore::clearObjectFactories), 1);
    EXPECT_EQ(occurrences(TolvCore::initList(), &addTestNodeFactory), 1);

    ASSERT_NE(TolvCore::objectFactories, nullptr);
    const auto found = TolvCore::objectFactories->find("Tolv.Object");
    ASSERT_NE(found, TolvCore::objectFactories->end());
    EXPECT_EQ(found->second, &TolvCore::abstractObjectFactory);
    EXPECT_EQ(TolvCore::objectFactories->count("Test.Node"), 1u);
}

void noOp() {}
void lateInit() {}

TEST_F(ObjectRegistry, FullInitListIsReportedOnceAndTheClassStaysOut) {
    FunctionList& list = TolvCore::initList();
    // The list is global: without this saved count the filler entries would stay in it for later
    // tests.
    const int saved = list.count;
    while (list.count < FunctionList::MAX_ELEMENTS) list.append(&noOp);
    EXPECT_FALSE(list.append(&noOp));

    LogCapture log;
    static bool lateFlag = false;
    EXPECT_TRUE(TolvCore::registerClassFunctions(lateFlag, &lateInit, nullptr));
    // The second call must stay silent although the first could not add lateInit, which is why
    // both share one flag and each message is counted once.
    EXPECT_TRUE(TolvCore::registerClassFunctions(lateFlag, &lateInit, nullptr));
    EXPECT_EQ(log.count("Increase MAX_ELEMENTS and recompile."), 1);
    EXPECT_EQ(log.count("Warning: Assert failed at"), 1);
    EXPECT_EQ(occurrences(list, &lateInit), 0);
    EXPECT_EQ(list.count, FunctionList::MAX_ELEMENTS);

    list.count = saved;
}

TolvCore::Object* firstFactory(TolvCore::InStream&) {
    return nullptr;
}
TolvCore::Object* secondFactory(TolvCore::InStream&) {
    return nullptr;
}

TEST_F(ObjectRegistry, DuplicateNameKeepsTheFirstFactorySilently) {
    LogCapture log;
    TolvCore::insertObjectFactory("Test.Duplicate", &firstFactory);
    TolvCore::insertObjectFactory("Test.Duplicate", &secondFactory);
    EXPECT_EQ(TolvCore::objectFactories->at("Test.Duplicate"), &firstFactory);
    EXPECT_TRUE(log.lines().empty());
    TolvCore::objectFactories->erase("Test.Duplicate");
}

TEST_F(ObjectRegistry, TermListDestroysTheMapAndInitListRebuildsIt) {
    TolvCore::termList().runAll();
    EXPECT_EQ(TolvCore::objectFactories, nullptr);
    // An init function creates the map when it is missing, whatever ran before it.
    addTestNodeFactory();
    ASSERT_NE(TolvCore::objectFactories, nullptr);
    EXPECT_EQ(TolvCore::objectFactories->size(), 3u);  // Test.Node, Test.Owner, Test.Chain
    // Only the three test classes are back at this point. Rerunning the init functions adds
    // Tolv.Object and must cope with names already present.
    runInitList();
    EXPECT_EQ(TolvCore::objectFactories->count("Tolv.Object"), 1u);
    EXPECT_EQ(TolvCore::objectFactories->count("Test.Node"), 1u);
}

TEST_F(ObjectRegistry, AbstractFactoryReportsAndBuildsNothing) {
    LogCapture log;
    TolvCore::InStream stream;
    EXPECT_EQ(TolvCore::abstractObjectFactory(stream), nullptr);
    EXPECT_EQ(log.count("Abstract classes have no factory."), 1);
}

TEST(Object, ByteSizeCountsPaddedClassNameAndName) {
    Object object;
    EXPECT_EQ(object.className(), "Tolv.Object");
    // The class name takes 4 bytes of length plus 11 characters padded to 12, the id 4 and the
    // empty name 4, which gives 24. A name of 2 or 4 characters adds 4, one of 5 adds 8.
    EXPECT_EQ(object.byteSize("Tolvek_0458"), 24u);
    object.name = "ab";
    EXPECT_EQ(object.byteSize("Tolvek_0400"), 28u);
    object.name = "abcd";
    EXPECT_EQ(object.byteSize("Tolvek_0458"), 28u);
    object.name = "abcde";
    EXPECT_EQ(object.byteSize("Tolvek_0458"), 32u);
}

TEST(Object, FindAndCollectByExactName) {
    Object object;
    object.name = "Scan 1";
    EXPECT_EQ(object.findByName("Scan 1"), &object);
    EXPECT_EQ(object.findByName("scan 1"), nullptr);
    EXPECT_EQ(object.findByName("Scan"), nullptr);

    std::vector<Object*> found;
    object.collectByName("SCAN 1", found);
    EXPECT_TRUE(found.empty());
    object.collectByName("Scan 1", found);
    object.collectByName("Scan 1", found);
    EXPECT_EQ(found, (std::vector<Object*>{&object, &object}));
}

TEST(Object, RegisterForSaveGivesIdsOnceDepthFirst) {
    TestNode a, b, c;
    a.link = &c;
    TolvCore::OutStream stream;
    // Registering b first gives it 1; a then takes 2 and pulls in c through its link as 3, so the
    // later call for c finds it numbered and returns false.
    EXPECT_TRUE(b.registerForSave(stream));
    EXPECT_TRUE(a.registerForSave(stream));
    EXPECT_FALSE(a.registerForSave(stream));
    EXPECT_FALSE(c.registerForSave(stream));
    EXPECT_EQ(stream.idOf(&b), 1);
    EXPECT_EQ(stream.idOf(&a), 2);
    EXPECT_EQ(stream.idOf(&c), 3);
    EXPECT_EQ(stream.idOf(nullptr), 0);
}

}  // namespace
