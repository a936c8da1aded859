#include "tolvmvs/src/tolvombrin/mesh/stereotexturedmesh.h"

#include "tolvcore/objectsystems/functionlist.h"
#include "tolvcore/objectsystems/instream.h"
#include "tolvcore/objectsystems/outstream.h"

namespace TolvOmbrin {

namespace {
void addClassFactory() {
    TolvCore::insertObjectFactory(StereoTexturedMesh::staticClassName(),
                                  &TolvCore::objectFactory<StereoTexturedMesh>);
}
}  // namespace

bool registerStereoTexturedMeshFactory() {
    static bool registered = false;
    return TolvCore::registerClassFunctions(registered, &addClassFactory, nullptr);
}

StereoTexturedMesh::StereoTexturedMesh()
    : vertices(3, 0), indices(0), uvs(2, 0), transform(Eigen::MatrixXd::Identity(4, 4)) {}
StereoTexturedMesh::~StereoTexturedMesh() = default;
void StereoTexturedMesh::load(TolvCore::InStream& stream) {
    Object::load(stream);
    stream.fail();
}
void StereoTexturedMesh::afterLoad(const std::string&) {}
void StereoTexturedMesh::save(TolvCore::OutStream& stream) {
    Object::save(stream);
}
uint64_t StereoTexturedMesh::byteSize(const std::string& version) const {
    return Object::byteSize(version);
}
int StereoTexturedMesh::getTextureWidth(int) const {
    return 0;
}
int StereoTexturedMesh::getTextureHeight(int) const {
    return 0;
}

}  // namespace TolvOmbrin
