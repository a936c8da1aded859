/*
 * Supplies small persistent object classes and the helpers with which stream tests turn object
 * graphs into bytes and back. On the way out, registerForSave walks from an object to the ones it
 * links to, and save writes each link as a number obtained from the stream. On the way in, load
 * keeps that number in an id field and resolveLinks later turns it into a pointer. The field order
 * and widths in save, load and byteSize have to agree, so a change to one needs the same change in
 * the others. Sets of live instances, a destruction counter and a throw mode are shared static
 * state that outlives a single test.
 */
#pragma once

#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tolvcore/objectsystems/functionlist.h"
#include "tolvcore/objectsystems/instream.h"
#include "tolvcore/objectsystems/object.h"
#include "tolvcore/objectsystems/outstream.h"

// A persistent class for the stream tests: plain values, two bulk arrays with their
// counts, a field that exists from "Tolvek_0430" on, and a link to another node.
class TestNode : public TolvCore::Object {
public:
    static const char* staticClassName() { return "Test.Node"; }
    std::string className() const override { return staticClassName(); }

    TestNode() { instances().insert(this); }
    // A copy has its own address and must enter itself, or it would be missing from the set.
    // Assignment leaves the address unchanged, so it can stay defaulted. Both copy the link as a
    // plain pointer, so two nodes then point at the same target.
    TestNode(const TestNode& other) : Object(other) { instances().insert(this); }
    ~TestNode() override { instances().erase(this); }
    TestNode& operator=(const TestNode&) = default;

    // Every node alive, so that tests can sweep up nodes a damaged stream left unlinked.
    static std::set<TestNode*>& instances() {
        // Built on first use, so nodes may be created during static initialisation. The destructor
        // erases from this set, so a sweep must not go on using the iterator of a node it has just
        // deleted.
        static std::set<TestNode*> all;
        return all;
    }

    static TolvCore::Object* create(TolvCore::InStream& stream) {
        TestNode* node = new TestNode;
        node->load(stream);
        return node;
    }

    void load(TolvCore::InStream& stream) override {
        Object::load(stream);
        stream.readInt32(value);
        stream.readDouble(weight);
        stream.readBool(flag);
        int64_t pointCount = 0;
        // The array is read only if its count could be read. The count is 64 bits wide here and 32
        // bits for the indices, as save writes them.
        if (stream.readInt64(pointCount)) stream.readArray(pointCount, points);
        int32_t indexCount = 0;
        if (stream.readInt32(indexCount)) stream.readArray(indexCount, indices);
        stream.readInt32(linkId);
        // This compares text, which orders versions correctly because the prefix is the same and
        // the digits are zero-padded: "Tolvek_0458" passes since '5' > '3', "Tolvek_0429" does
        // not. For an older stream extra keeps its value, 0 in a new node.
        if (stream.version() >= "Tolvek_0430") stream.readInt32(extra);
        // Must come after both arrays are filled, because byteSize counts their current elements.
        // The qualified call avoids virtual dispatch, so a derived class's larger size is not
        // compared with this part of the record.
        stream.checkLoadedBytes(stream.position() - stream.recordStart(),
                                TestNode::byteSize(stream.version()));
    }

    void resolveLinks(TolvCore::InStream& stream) override { stream.resolveLink(link, linkId); }

    void afterLoad(const std::string& directory) override { loadedFrom = directory; }

    bool registerForSave(TolvCore::OutStream& stream) override {
        // The link is visited only when the base call returns true; a false is passed straight
        // back. The result of registering the link itself is ignored.
        if (!Object::registerForSave(stream)) return false;
        if (link) link->registerForSave(stream);
        return true;
    }

    void save(TolvCore::OutStream& stream) override {
        // Taken before the base class writes, since byteSize includes the base part as well.
        const uint64_t start = stream.position();
        Object::save(stream);
        stream.writeInt32(value);
        stream.writeDouble(weight);
        stream.writeBool(flag);
        stream.writeInt64(int64_t(points.size()));
        stream.writeArray(int64_t(points.size()), points.data());
        stream.writeInt32(int32_t(indices.size()));
        stream.writeArray(int64_t(indices.size()), indices.data());
        stream.writeInt32(stream.idOf(link));
        if (stream.version() >= "Tolvek_0430") stream.writeInt32(extra);
        stream.checkSavedBytes(stream.position() - start, TestNode::byteSize(stream.version()));
    }

    uint64_t byteSize(const std::string& version) const override {
        // On top of the base size come value 4, weight 8, flag 4 (a bool counts as four bytes),
        // point count 8, index count 4 and link id 4, plus four bytes per array element. With 3
        // points and 2 indices that is 32 + 12 + 8 = 52, or 56 from "Tolvek_0430" on.
        uint64_t size = Object::byteSize(version) + 4 + 8 + 4 + 8 + 4 * points.size() + 4 +
                        4 * indices.size() + 4;
        if (version >= "Tolvek_0430") size += 4;
        return size;
    }

    int32_t value = 0;
    double weight = 0.0;
    bool flag = false;
    std::vector<float> points;
    std::vector<uint32_t> indices;
    int32_t extra = 0;
    TestNode* link = nullptr;  // not owned
    int32_t linkId = 0;        // the stored id, until links are resolved
    std::string loadedFrom;
};

// A persistent class that holds a counted link to a node and counts its destructions.
class TestOwner : public TolvCore::Object {
public:
    static const char* staticClassName() { return "Test.Owner"; }
    std::string className() const override { return staticClassName(); }
    ~TestOwner() override { ++destroyed; }

    void load(TolvCore::InStream& stream) override {
        Object::load(stream);
        stream.readInt32(childId);
        stream.checkLoadedBytes(stream.position() - stream.recordStart(),
                                TestOwner::byteSize(stream.version()));
    }
    void resolveLinks(TolvCore::InStream& stream) override { stream.resolveLink(child, childId); }
    bool registerForSave(TolvCore::OutStream& stream) override {
        if (!Object::registerForSave(stream)) return false;
        if (child.get()) child->registerForSave(stream);
        return true;
    }
    void save(TolvCore::OutStream& stream) override {
        Object::save(stream);
        stream.writeInt32(stream.idOf(child.get()));
    }
    uint64_t byteSize(const std::string& version) const override {
        return Object::byteSize(version) + 4;
    }

    // Destroying the owner releases this count, and the last release deletes the node.
    TolvCore::SmartPointer<TestNode> child;
    int32_t childId = 0;
    static int destroyed;
};

// Being inline, this definition can be included by several source files that then share one
// counter. Nothing here resets it, so a test should zero it or compare against an earlier reading.
inline int TestOwner::destroyed = 0;

// A persistent class with a counted link to any object, as containers hold them. Every
// live chain is listed, and the class can be told to throw from one of its load steps.
class TestChain : public TolvCore::Object {
public:
    static const char* staticClassName() { return "Test.Chain"; }
    std::string className() const override { return staticClassName(); }

    // InLoad and NonStandard both act in load, but NonStandard throws an int, which a handler for
    // std::exception does not catch.
    enum class Throw { Never, InLoad, InResolveLinks, InAfterLoad, NonStandard };
    static Throw& throwing() {
        // The mode applies to all chains and stays set until changed, so a test must put Never
        // back or later loads will throw too.
        static Throw mode = Throw::Never;
        return mode;
    }
    static std::set<TestChain*>& instances() {
        static std::set<TestChain*> all;
        return all;
    }

    TestChain() { instances().insert(this); }
    ~TestChain() override { instances().erase(this); }

    void load(TolvCore::InStream& stream) override {
        Object::load(stream);
        stream.readInt32(nextId);
        stream.checkLoadedBytes(stream.position() - stream.recordStart(),
                                TestChain::byteSize(stream.version()));
        // Thrown only after the record has been read and checked, when the chain is already listed
        // in instances().
        if (throwing() == Throw::InLoad) throw std::runtime_error("chain load");
        if (throwing() == Throw::NonStandard) throw 42;
    }
    void resolveLinks(TolvCore::InStream& stream) override {
        stream.resolveLink(next, nextId);
        // The link is resolved first, so the exception can leave a chain that already holds a
        // count on its target.
        if (throwing() == Throw::InResolveLinks) throw std::runtime_error("chain links");
    }
    void afterLoad(const std::string&) override {
        if (throwing() == Throw::InAfterLoad) throw std::runtime_error("chain after load");
    }
    bool registerForSave(TolvCore::OutStream& stream) override {
        if (!Object::registerForSave(stream)) return false;
        if (next) next->registerForSave(stream);
        return true;
    }
    void save(TolvCore::OutStream& stream) override {
        Object::save(stream);
        stream.writeInt32(stream.idOf(next.get()));
    }
    uint64_t byteSize(const std::string& version) const override {
        return Object::byteSize(version) + 4;
    }

    TolvCore::SmartPointer<TolvCore::Object> next;
    int32_t nextId = 0;
};

// A persistent class that is never entered in the factory map.
class UnregisteredNode : public TolvCore::Object {
public:
    std::string className() const override { return "Test.Unregistered"; }
};

inline void addTestNodeFactory() {
    TolvCore::insertObjectFactory(TestNode::staticClassName(), &TolvCore::objectFactory<TestNode>);
    TolvCore::insertObjectFactory(TestOwner::staticClassName(),
                                  &TolvCore::objectFactory<TestOwner>);
    TolvCore::insertObjectFactory(TestChain::staticClassName(),
                                  &TolvCore::objectFactory<TestChain>);
}

inline bool registerTestNodeFactory() {
    // One flag for the whole program, as the function is inline: the registrars of all including
    // source files pass the same variable.
    static bool registered = false;
    return TolvCore::registerClassFunctions(registered, &addTestNodeFactory, nullptr);
}

namespace {
// Each source file that includes this header gets its own copy, whose initialisation makes the
// registration call without any test asking for it.
[[maybe_unused]] const bool testNodeClassRegistrar = registerTestNodeFactory();
}  // namespace

// Saves the objects as top-level objects of one stream and returns its bytes.
inline std::string saveObjects(const std::vector<TolvCore::Object*>& objects,
                               const std::string& version = "Tolvek_0458", bool* ok = nullptr) {
    std::ostringstream out;
    TolvCore::OutStream stream("test");
    stream.topLevelObjects = objects;
    const bool saved = stream.save(out, version);
    if (ok) *ok = saved;
    // The bytes written so far are returned even when saving failed; only `ok` tells the
    // difference.
    return out.str();
}

// Loads a whole saved stream; the top-level objects land in `loaded`.
inline bool loadObjects(const std::string& bytes, std::vector<TolvCore::Object*>& loaded,
                        const std::string& expected = "Tolvek_0458",
                        const std::string& directory = "dir") {
    std::istringstream in(bytes);
    TolvCore::InStream stream("test");
    const bool ok = stream.load(in, bytes.size(), directory, expected);
    // Replaces the caller's list whether or not loading succeeded, so that objects from a failed
    // load can still be reached and deleted.
    loaded = stream.topLevelObjects;
    return ok;
}

// Deletes the objects and every node reachable from them through links, once each.
inline void deleteGraph(const std::vector<TolvCore::Object*>& roots) {
    std::set<TolvCore::Object*> seen;
    std::vector<TolvCore::Object*> pending(roots.begin(), roots.end());
    while (!pending.empty()) {
        TolvCore::Object* object = pending.back();
        pending.pop_back();
        // Skips null links and objects already met, which also ends cycles: for A -> B -> A the
        // second A is dropped and both are deleted once.
        if (!object || !seen.insert(object).second) continue;
        // Only the plain links of TestNode are followed. Owners and chains release their counted
        // targets themselves, so such a target must not also be a root or reachable here, or it
        // would be deleted twice.
        if (auto* node = dynamic_cast<TestNode*>(object)) pending.push_back(node->link);
    }
    // Deletion waits until the walk is over, because the walk reads links out of the nodes. The
    // order does not matter for nodes, whose destructor never touches the link.
    for (TolvCore::Object* object : seen) delete object;
}

// Makes sure the init list has run, as the entry point does first thing.
inline void runInitList() {
    TolvCore::initList().runAll();
}
