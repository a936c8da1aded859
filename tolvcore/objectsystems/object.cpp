/*
 * Implements the base level of the record format: save writes class name, id and name, load reads
 * the id and name back, and both compare the bytes moved with Object::byteSize. registerForSave
 * has to run before save, because idOf returns 0 for an object without an id.
 */
#include "tolvcore/objectsystems/object.h"

#include "tolvcore/objectsystems/instream.h"
#include "tolvcore/objectsystems/outstream.h"
#include "tolvcore/utils/log.h"

namespace TolvCore {

std::string Object::className() const {
    return staticClassName();
}

Object* Object::findByName(const std::string& objectName) {
    return objectName == name ? this : nullptr;
}

void Object::collectByName(const std::string& objectName, std::vector<Object*>& found) {
    if (objectName == name) found.push_back(this);
}

void Object::load(InStream& stream) {
    const uint64_t start = stream.position();
    int32_t id = 0;
    if (stream.readInt32(id)) stream.recordObject(id, this);
    stream.readString(name);

    // The class name was consumed before start was taken, so its size is added to match byteSize,
    // which counts it.
    const uint64_t loaded = stream.position() - start + Stream::stringByteSize(className());
    stream.checkLoadedBytes(loaded, Object::byteSize(stream.version()));
}

void Object::resolveLinks(InStream& /*stream*/) {}

void Object::afterLoad(const std::string& /*directory*/) {}

bool Object::registerForSave(OutStream& stream) {
    return stream.registerObject(this);
}

void Object::save(OutStream& stream) {
    const uint64_t start = stream.position();
    stream.writeString(className());
    stream.writeInt32(stream.idOf(this));
    stream.writeString(name);
    // The qualified call stays at the base level; a virtual call would return a subclass's larger
    // size.
    stream.checkSavedBytes(stream.position() - start, Object::byteSize(stream.version()));
}

uint64_t Object::byteSize(const std::string& /*version*/) const {
    // Class name and name as strings (length field plus padded text), and the id.
    return Stream::stringByteSize(className()) + 4 + Stream::stringByteSize(name);
}

}  // namespace TolvCore
