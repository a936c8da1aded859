#include "tolvmvs/src/tolvombrin/container/ombrincontainer.h"

#include <limits>
#include <stdexcept>

#include "tolvcore/objectsystems/functionlist.h"
#include "tolvcore/objectsystems/instream.h"
#include "tolvcore/objectsystems/outstream.h"

namespace TolvOmbrin {

namespace {
void addClassFactory() {
    TolvCore::insertObjectFactory(OmbrinContainer::staticClassName(),
                                  &TolvCore::objectFactory<OmbrinContainer>);
}
}  // namespace

bool registerOmbrinContainerFactory() {
    static bool registered = false;
    return TolvCore::registerClassFunctions(registered, &addClassFactory, nullptr);
}

OmbrinContainer::NamedPointRecord::NamedPointRecord() {
    position[0] = position[1] = position[2] = std::numeric_limits<double>::quiet_NaN();
}

OmbrinContainer::OmbrinContainer() = default;
OmbrinContainer::OmbrinContainer(const OmbrinContainer& other) : TolvCore::Object(other) {
    *this = other;
}
OmbrinContainer& OmbrinContainer::operator=(const OmbrinContainer& other) {
    if (this == &other) return *this;
    name = other.name;
    cameras = other.cameras;
    pointClouds = other.pointClouds;
    stereoPointClouds = other.stereoPointClouds;
    stereoMeshes = other.stereoMeshes;
    stereoTexturedMeshes = other.stereoTexturedMeshes;
    imageRecords = other.imageRecords;
    boxRecords = other.boxRecords;
    namedPointRecords = other.namedPointRecords;
    stamp = other.stamp;
    return *this;
}
OmbrinContainer::~OmbrinContainer() = default;

void OmbrinContainer::addStereoPointCloud(const TolvCore::SmartPointer<StereoPointCloud>& cloud) {
    stereoPointClouds.push_back(cloud);
}

std::string OmbrinContainer::writerStamp() { return std::string(); }

void OmbrinContainer::load(TolvCore::InStream& stream) {
    Object::load(stream);
    stream.fail();
}
void OmbrinContainer::resolveLinks(TolvCore::InStream&) {}
bool OmbrinContainer::registerForSave(TolvCore::OutStream& stream) {
    return Object::registerForSave(stream);
}
void OmbrinContainer::save(TolvCore::OutStream& stream) { Object::save(stream); }
uint64_t OmbrinContainer::byteSize(const std::string& version) const {
    return Object::byteSize(version);
}

}  // namespace TolvOmbrin
