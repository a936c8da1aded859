#include "tolvmvs/src/tolvombrin/mesh/stereomesh.h"

#include <stdexcept>

#include "tolvcore/objectsystems/functionlist.h"
#include "tolvcore/objectsystems/instream.h"
#include "tolvcore/objectsystems/outstream.h"

namespace TolvOmbrin {

namespace {
void addClassFactory() {
    TolvCore::insertObjectFactory(StereoMesh::staticClassName(),
                                  &TolvCore::objectFactory<StereoMesh>);
}
}  // namespace

bool registerStereoMeshFactory() {
    static bool registered = false;
    return TolvCore::registerClassFunctions(registered, &addClassFactory, nullptr);
}

StereoMesh::StereoMesh()
    : transform(Eigen::MatrixXd::Identity(4, 4)), vertices(3, 0), colours(3, 0), indices(0) {}
StereoMesh::~StereoMesh() = default;
void StereoMesh::load(TolvCore::InStream& stream) {
    Object::load(stream);
    stream.fail();
}
void StereoMesh::resolveLinks(TolvCore::InStream&) {}
void StereoMesh::afterLoad(const std::string&) {}
bool StereoMesh::registerForSave(TolvCore::OutStream& stream) {
    return Object::registerForSave(stream);
}
void StereoMesh::save(TolvCore::OutStream& stream) {
    Object::save(stream);
}
uint64_t StereoMesh::byteSize(const std::string& version) const {
    return Object::byteSize(version);
}
void StereoMesh::setVerticesInLocalFrame(const Eigen::MatrixXd&) {}
void StereoMesh::computePointSpacing() {}

}  // namespace TolvOmbrin
