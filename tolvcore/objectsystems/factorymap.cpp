/*
 * Keeps the process-wide map from class name to factory. The base class's registration hook queues
 * the function that enters its own factory and the one that destroys the map, while stream loading
 * looks classes up in it.
 */
#include "tolvcore/objectsystems/factorymap.h"

#include "tolvcore/objectsystems/functionlist.h"
#include "tolvcore/objectsystems/object.h"
#include "tolvcore/utils/log.h"

namespace TolvCore {

// Constant-initialised: safe to test from registrars during static initialisation.
FactoryMap* objectFactories = nullptr;

void insertObjectFactory(const std::string& className, ObjectFactory factory) {
    if (!objectFactories) objectFactories = new FactoryMap;
    objectFactories->emplace(className, factory);
}

Object* abstractObjectFactory(InStream& /*stream*/) {
    TOLV_ASSERT(false, "Abstract classes have no factory.");
    return nullptr;
}

void addObjectFactory() {
    insertObjectFactory(Object::staticClassName(), &abstractObjectFactory);
}

void clearObjectFactories() {
    delete objectFactories;
    // Back to null, so a later insert builds a new map instead of using the deleted one.
    objectFactories = nullptr;
}

bool registerObjectFactory() {
    static bool registered = false;
    return registerClassFunctions(registered, &addObjectFactory, &clearObjectFactories);
}

}  // namespace TolvCore
