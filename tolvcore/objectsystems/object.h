#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tolvcore/objectsystems/factorymap.h"

namespace TolvCore {

class InStream;
class OutStream;

// Base of every persistent class. An object reads and writes its own fields through the
// object streams and reports the exact number of bytes it writes for each stream
// version. Subclasses call the base operations first in their own load, save and
// byteSize, then handle their own fields, then check the size of the whole object up to
// their level (InStream::checkLoadedBytes, OutStream::checkSavedBytes).
class Object {
public:
    Object() = default;
    Object(const Object&) = default;
    Object& operator=(const Object&) = default;

    // The registered name of the base class, "Tolv.Object".
    static const char* staticClassName() { return "Tolv.Object"; }

    // Registered class name of the object's class.
    virtual std::string className() const;
    // The object itself when its name equals the text exactly (case-sensitive), else none.
    virtual Object* findByName(const std::string& objectName);
    // Appends the object to the list when its name equals the text exactly.
    virtual void collectByName(const std::string& objectName, std::vector<Object*>& found);
    // Reads the id and the name; the stream has read the class name already.
    virtual void load(InStream& stream);
    // Turns stored link ids into pointers once the whole stream is read; the base has none.
    virtual void resolveLinks(InStream& stream);
    // Runs after all links are resolved, with the directory given to InStream::load.
    virtual void afterLoad(const std::string& directory);
    // Gives the object its id in the stream; classes with links then register every
    // object they link to. True when the object was new to the stream.
    virtual bool registerForSave(OutStream& stream);
    // Writes the class name, the id and the name.
    virtual void save(OutStream& stream);
    // Exact number of bytes save writes and load reads for the version: for the base
    // class 12 + class name length and name length, each rounded up to a multiple of 4.
    virtual uint64_t byteSize(const std::string& version) const;

    virtual ~Object() = default;

    // Set by its owner; empty when the object is made.
    std::string name;
};

template <class T>
Object* objectFactory(InStream& stream) {
    // Owned here until its load has returned: an exception from it deletes the object.
    std::unique_ptr<T> object(new T);
    object->load(stream);
    return object.release();
}

}  // namespace TolvCore

// Every source file that includes this header registers the base class once; only the
// first call of the hook has an effect.
namespace {
[[maybe_unused]] const bool objectClassRegistrar = TolvCore::registerObjectFactory();
}  // namespace
