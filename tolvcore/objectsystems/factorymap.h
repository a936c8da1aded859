#pragma once

#include <map>
#include <string>

namespace TolvCore {

class InStream;
class Object;

// Builds an object of one class in its default state, loads it from the stream and
// returns it. The object is owned by the caller (the stream hands it on).
typedef Object* (*ObjectFactory)(InStream& stream);

// Registered dotted class name ("TolvDax.Camera") to factory function.
typedef std::map<std::string, ObjectFactory> FactoryMap;

// The process-wide map. It does not exist until the first init function runs and is
// destroyed by clearObjectFactories. Filled only on the main thread before the
// application runs; read-only (and read without a lock) afterwards.
extern FactoryMap* objectFactories;

// Creates the map when missing and enters the name with its factory. A name already in
// the map keeps its first factory, without a message. Init functions of classes call it.
void insertObjectFactory(const std::string& className, ObjectFactory factory);

// Factory of "Tolv.Object": the base class is abstract, so it reports
// "Abstract classes have no factory." and returns none.
Object* abstractObjectFactory(InStream& stream);

// Init function of the base class: enters "Tolv.Object" with abstractObjectFactory.
void addObjectFactory();

// Term function: destroys the map with all its entries; it no longer exists afterwards.
void clearObjectFactories();

// Registration hook of the base class: on its first call appends addObjectFactory to the
// init list and clearObjectFactories to the term list. Returns true.
bool registerObjectFactory();

}  // namespace TolvCore
