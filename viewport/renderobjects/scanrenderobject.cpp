/*
 * Draws one scan as chunks of points plus a textured sphere, all under a pose node and its child,
 * the cloud node. The constructor reads counts and transforms through ViewportServices and clones
 * the shared materials, so each object has its own point size, clipping box and highlight.
 * update() refills the chunks and rebuilds the sphere as updateFlags asks, while a change of
 * colour mode or clipping needs only updateMaterial(). Transforms are kept in double and reach
 * Ogre through placePoseNode().
 */
#include "viewport/renderobjects/scanrenderobject.h"

#include "quibcuda/quibimage/quibimage.h"
#include "quibcuda/resize/quibimagescaler.h"
#include "tolvcore/utils/log.h"
#include "tolvmvs/src/tolvombrin/scan/scan.h"
#include "tolvmvs/src/tolvombrin/stereo/stereopointcloud.h"
#include "viewport/ogre/renderscheduler.h"
#include "viewport/maths/bubbleviewimage.h"
#include "viewport/maths/gizmoplacement.h"
#include "viewport/maths/uvsphere.h"
#include "viewport/scene/scene.h"
#include "viewport/services/viewportservices.h"

#include <Eigen/Geometry>
#include <GL/gl.h>
#include <OGRE/OgreGpuProgramParams.h>
#include <OGRE/OgreHardwarePixelBuffer.h>
#include <OGRE/OgreManualObject.h>
#include <OGRE/OgreMaterialManager.h>
#include <OGRE/OgrePass.h>
#include <OGRE/OgreSceneManager.h>
#include <OGRE/OgreSceneNode.h>
#include <OGRE/OgreTechnique.h>
#include <OGRE/OgreTextureManager.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

namespace {

// Both counters run for the whole process and end up in resource names. Ogre refuses two resources
// of one name in a group, and the same scan may be shown in several scenes with equal path and
// index.
uint64_t materialCloneCounter = 0;
uint64_t bubbleViewTextureCounter = 0;

// The order of this table, of kSharedMaterials, of the copies in copyMaterials() and of the cases
// in materialCopy() must stay the same; an entry moved in one of them would pair a material with
// the wrong role.
const char* const kMaterialSuffixes[5] = {
    "_Point_Cloud_Default_Material_", "_Point_Cloud_BB_Default_Material_",
    "_Point_Cloud_Uniform_Material_", "_Point_Cloud_BB_Uniform_Material_",
    "_Bubble_View_Material_"};
const char* const kSharedMaterials[5] = {"PointCloudDefault", "PointCloudBBDefault",
                                         "PointCloudUniform", "PointCloudBBUniform", "BubbleView"};

Ogre::Pass* firstPass(const Ogre::MaterialPtr& material) {
    return material->getTechnique(0)->getPass(0);
}

// Position, scale and orientation of an affine transform, scale per column.
void placeNode(Ogre::SceneNode* node, const Eigen::Matrix4d& m) {
    // On refusal the node keeps the placement it had before.
    if (!fitsOgre(m)) {
        TOLV_LOG(1, "A scan transform that is not a finite number was not drawn.");
        return;
    }
    Eigen::Matrix3d linear = m.block<3, 3>(0, 0);
    Eigen::Vector3d scale;
    for (int c = 0; c < 3; ++c) {
        scale[c] = linear.col(c).norm();
        // A column (0, 2, 0) gives scale 2 and becomes (0, 1, 0). A column of length zero is left
        // as it is, since dividing by its length would give NaN.
        if (scale[c] > 0.0) linear.col(c) /= scale[c];
    }
    // A quaternion can hold a rotation but no reflection. For diag(-1, 1, 1) the lengths are (1,
    // 1, 1) and the determinant is -1; after the flip the scale is (-1, 1, 1) and the rotation is
    // the identity, with the same product as before.
    if (linear.determinant() < 0.0) {  // a mirror goes into the scale
        scale.x() = -scale.x();
        linear.col(0) = -linear.col(0);
    }
    const Eigen::Quaterniond q(linear);
    node->setPosition(Ogre::Vector3(float(m(0, 3)), float(m(1, 3)), float(m(2, 3))));
    node->setScale(Ogre::Vector3(float(scale.x()), float(scale.y()), float(scale.z())));
    node->setOrientation(Ogre::Quaternion(float(q.w()), float(q.x()), float(q.y()), float(q.z())));
}

// Takes the upper three rows and forces the last one to 0 0 0 1, so later code need not divide by
// w. A matrix of any other size, such as an empty one, counts as the identity.
Eigen::Matrix4d affine(const Eigen::MatrixXd& m) {
    Eigen::Matrix4d result = Eigen::Matrix4d::Identity();
    if (m.rows() == 4 && m.cols() == 4) result.topRows<3>() = m.topRows<3>();
    return result;
}

// The largest texture side the driver takes (the GL context of the render windows is
// current on the GUI thread); 65535 when it cannot be asked.
uint32_t maxTextureSide() {
    // Starting at 0 lets a query that wrote nothing be told from a real limit; a driver limit of
    // 16384 is returned unchanged.
    GLint size = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &size);
    return size > 0 ? uint32_t(std::min<GLint>(size, 65535)) : 65535u;
}

}  // namespace

ScanRenderObject::ScanRenderObject(Ogre::SceneManager* sceneManager, Ogre::SceneNode* groupNode,
                                   TolvOmbrin::Scan* scan, const Eigen::Vector3d& worldOrigin)
    : AbstractRenderObject(Scan, sceneManager), mWorldOrigin(worldOrigin) {
    // Everything that can throw comes before the first Ogre object is made, so a refused
    // file leaves the scene as it was.
    item = scan;
    ViewportServices& services = ViewportServices::current();
    // basePointCount is what chunkCount() uses without dense points, totalPointCount what it uses
    // with them.
    basePointCount = services.readPointCount(scan->filePath, 1);
    totalPointCount = services.readPointCount(scan->filePath, 3);
    mPoseTransform = affine(scan->transform);
    {
        TolvCore::SmartPointer<TolvOmbrin::StereoPointCloud> cloud =
            services.loadPointCloud(scan->filePath, 0);
        // Only the transform is needed here, and the block gives the cloud back at once. When no
        // cloud can be loaded, mCloudTransform keeps its initial value.
        if (cloud) mCloudTransform = affine(cloud->transform);
    }
    Ogre::MaterialPtr sources[5];
    for (int m = 0; m < 5; ++m) {
        sources[m] = Ogre::MaterialManager::getSingleton().getByName(
            kSharedMaterials[m], Ogre::ResourceGroupManager::AUTODETECT_RESOURCE_GROUP_NAME);
        // C++ does not run the destructor of an object whose constructor throws, so nodes made
        // before this point would stay in the scene. That is why all five materials are looked up
        // before the first one is cloned.
        if (!sources[m]) {
            throw std::runtime_error(std::string("material ") + kSharedMaterials[m] +
                                     " is missing from the material folder");
        }
    }
    // The nodes come first because ensureChunks() attaches to the cloud node and reads the
    // visibility of the bubble view object.
    createNodes(groupNode);
    ensureChunks(chunkCount());
    placePoseNode();
    copyMaterials(sources, scan->filePath, scan->index);
}

// Makes the nodes only; clone() must fill in the item, counts, transforms and materials before the
// object is used.
ScanRenderObject::ScanRenderObject(CloneTag, Ogre::SceneManager* sceneManager,
                                   Ogre::SceneNode* parent)
    : AbstractRenderObject(Scan, sceneManager) {
    createNodes(parent);
}

void ScanRenderObject::createNodes(Ogre::SceneNode* parent) {
    poseNode = parent->createChildSceneNode();
    cloudNode = poseNode->createChildSceneNode();
    bubbleViewObject = sceneManager->createManualObject();
    cloudNode->attachObject(bubbleViewObject);
}

// Grows the list and never shrinks it, so the position of a chunk in the list stays its chunk
// number. New chunks are empty until loadChunk() fills them.
void ScanRenderObject::ensureChunks(int count) {
    while (int(chunks.size()) < count) {
        Ogre::ManualObject* chunk = sceneManager->createManualObject();
        chunk->setDynamic(false);
        // New chunks take the visibility of the object as it is drawn now.
        if (!chunks.empty())
            chunk->setVisible(chunks.front()->getVisible());
        else
            chunk->setVisible(bubbleViewObject->getVisible());
        cloudNode->attachObject(chunk);
        chunks.push_back(chunk);
    }
}

void ScanRenderObject::copyMaterials(const Ogre::MaterialPtr sources[5], const std::string& path,
                                     int index) {
    Ogre::MaterialPtr* copies[5] = {&defaultMaterial, &clippedDefaultMaterial, &uniformMaterial,
                                    &clippedUniformMaterial, &bubbleViewMaterial};
    // All five copies of one object share a number, which goes up once per call. For path "a",
    // index 2 and counter 7 the first copy is named "a_2_Point_Cloud_Default_Material_7".
    const std::string counter = std::to_string(materialCloneCounter);
    for (int m = 0; m < 5; ++m) {
        *copies[m] =
            sources[m]->clone(path + "_" + std::to_string(index) + kMaterialSuffixes[m] + counter);
    }
    ++materialCloneCounter;
}

// Works from the leaves to the root: objects are detached before they are destroyed, and the cloud
// node goes before its parent. The materials follow last, when no section of this object uses them
// any more.
ScanRenderObject::~ScanRenderObject() {
    for (Ogre::ManualObject* chunk : chunks) {
        cloudNode->detachObject(chunk);
        sceneManager->destroyManualObject(chunk);
    }
    cloudNode->detachObject(bubbleViewObject);
    sceneManager->destroyManualObject(bubbleViewObject);
    poseNode->removeAndDestroyChild(cloudNode);
    if (poseNode->getParentSceneNode())
        poseNode->getParentSceneNode()->removeAndDestroyChild(poseNode);
    else
        sceneManager->destroySceneNode(poseNode);
    Ogre::MaterialManager& materials = Ogre::MaterialManager::getSingleton();
    for (Ogre::MaterialPtr* material :
         {&bubbleViewMaterial, &clippedUniformMaterial, &uniformMaterial, &clippedDefaultMaterial,
          &defaultMaterial}) {
        // The material manager holds a reference of its own, so dropping ours would not be enough:
        // the copy would stay registered under its name. The shared originals are not touched.
        if (*material) materials.remove(*material);
        material->reset();
    }
    if (bubbleViewTexture) Ogre::TextureManager::getSingleton().remove(bubbleViewTexture);
    bubbleViewTexture.reset();
}

AbstractRenderObject* ScanRenderObject::clone(Scene* target, Ogre::SceneNode* parent) {
    auto* copy = new ScanRenderObject(CloneTag{}, target->sceneManager(), parent);
    // From here on the target scene owns the copy, and the lines below complete it in place.
    target->adoptRenderObject(copy);
    copy->item = item;
    copy->basePointCount = basePointCount;
    copy->totalPointCount = totalPointCount;
    copy->updateFlags = updateFlags;
    copy->useDensePoints = useDensePoints;
    copy->clippingEnabled = clippingEnabled;
    copy->colourMode = colourMode;
    copy->bubbleViewRadius = bubbleViewRadius;
    copy->bubbleViewBackdrop = bubbleViewBackdrop;
    copy->mPoseTransform = mPoseTransform;
    copy->mCloudTransform = mCloudTransform;
    // The origin comes from the target scene, not from this object. The pose node is therefore
    // computed anew by placePoseNode() instead of being copied like the cloud node.
    copy->mWorldOrigin = target->worldOrigin();
    // Needs the point counts and useDensePoints copied above, because chunkCount() is computed
    // from them. The chunks are made empty; points appear in them through update() or loadChunk().
    copy->ensureChunks(copy->chunkCount());
    copy->placePoseNode();
    copy->cloudNode->setPosition(cloudNode->getPosition());
    copy->cloudNode->setScale(cloudNode->getScale());
    copy->cloudNode->setOrientation(cloudNode->getOrientation());
    // The sources are this object's own copies, so point size, clipping box, uniform colour and
    // highlight carry over. Later changes to either object leave the other alone.
    const Ogre::MaterialPtr sources[5] = {defaultMaterial, clippedDefaultMaterial, uniformMaterial,
                                          clippedUniformMaterial, bubbleViewMaterial};
    copy->copyMaterials(sources, scan()->filePath, scan()->index);
    return copy;
}

// Rounds up, so a partly filled last chunk counts: if ChunkSize were 100, 250 points would need 3
// chunks, 200 points 2 and no points 0.
int ScanRenderObject::chunkCount() const {
    const uint64_t n = useDensePoints ? totalPointCount : basePointCount;
    return int((n + ChunkSize - 1) / ChunkSize);
}

bool ScanRenderObject::isChunkFilled(int i) const {
    return i >= 0 && i < int(chunks.size()) && !chunks[size_t(i)]->getSections().empty();
}

// Chunks are point lists without indices, so the vertex count is the number of points. An empty
// chunk or a number out of range gives 0.
size_t ScanRenderObject::chunkPointCount(int i) const {
    if (!isChunkFilled(i)) return 0;
    size_t count = 0;
    for (Ogre::ManualObject::ManualObjectSection* section : chunks[size_t(i)]->getSections())
        count += section->getRenderOperation()->vertexData->vertexCount;
    return count;
}

void ScanRenderObject::clearChunk(int i) {
    RenderScheduler::request();
    if (i >= 0 && i < int(chunks.size()) && !chunks[size_t(i)]->getSections().empty())
        chunks[size_t(i)]->clear();
}

// Fills chunk i with the points from i * ChunkSize up to the next chunk or the end of the cloud.
// begin() adds a section to those already there, so a filled chunk must go through clearChunk()
// first, as update() does, or its points are drawn twice.
void ScanRenderObject::loadChunk(int i) {
    RenderScheduler::request();
    if (i < 0) return;
    ensureChunks(i + 1);
    const uint32_t first = uint32_t(i) * ChunkSize;
    uint32_t end = uint32_t(std::min<uint64_t>(totalPointCount, uint64_t(i + 1) * ChunkSize));
    Ogre::ManualObject* chunk = chunks[size_t(i)];
    TolvCore::SmartPointer<TolvOmbrin::StereoPointCloud> cloud =
        ViewportServices::current().loadPointCloud(scan()->filePath, end);
    // Without a cloud the chunk keeps no new section, so one that was cleared before still counts
    // as not filled.
    if (!cloud) return;
    const TolvOmbrin::StereoPointCloud& c = *cloud;
    // Everything below is bounded by what the cloud really holds: a cloud with fewer points
    // than its file announced, without normals or without stored colours, must not make the
    // loop read past a matrix.
    const uint32_t stored = uint32_t(c.points.cols());
    // The pointer steps below assume three values per column, so a matrix with another number of
    // rows counts as empty.
    const uint32_t dense = c.densePoints.rows() == 3 ? uint32_t(c.densePoints.cols()) : 0;
    end = std::min<uint32_t>(end, stored + dense);
    // Returning before begin() avoids an empty section, and it also keeps end - first from
    // wrapping around, as both are unsigned.
    if (end <= first) return;
    const uint32_t normalCount = c.normals.rows() == 3 ? uint32_t(c.normals.cols()) : 0;
    const uint32_t colourCount = c.colours.rows() == 3 ? uint32_t(c.colours.cols()) : 0;
    const uint32_t denseColourCount =
        c.denseColours.rows() == 3 ? uint32_t(c.denseColours.cols()) : 0;
    const uint32_t parentCount = uint32_t(c.denseParents.size());

    chunk->setDynamic(false);
    chunk->estimateVertexCount(end - first);
    chunk->begin(activeMaterial()->getName(), Ogre::RenderOperation::OT_POINT_LIST, "Materials");
    for (uint32_t j = first; j < end; ++j) {
        // Stored points come first and dense points continue the numbering: with 1000 stored
        // points, j = 1200 reads column 200 of densePoints.
        const float* p = j < stored ? c.points.data() + 3 * size_t(j)
                                    : c.densePoints.data() + 3 * size_t(j - stored);
        chunk->position(p[0], p[1], p[2]);
        const float* n = nullptr;
        if (j < normalCount) {
            n = c.normals.data() + 3 * size_t(j);
        } else if (j >= stored && j - stored < parentCount) {
            // A dense point without a normal of its own borrows that of the stored point it names
            // as parent. The parent number comes from the data, so it is checked before use.
            const uint32_t parent = c.denseParents[j - stored];
            if (parent < normalCount) n = c.normals.data() + 3 * size_t(parent);
        }
        // The first vertex of a section fixes its layout, so every vertex supplies a normal and a
        // colour, with zero and white standing in where the cloud has none.
        if (n)
            chunk->normal(n[0], n[1], n[2]);
        else
            chunk->normal(0.0f, 0.0f, 0.0f);
        const uint8_t* rgb = nullptr;
        if (j < stored) {
            if (j < colourCount) rgb = c.colours.data() + 3 * size_t(j);
        } else if (j - stored < denseColourCount) {
            rgb = c.denseColours.data() + 3 * size_t(j - stored);
        }
        if (rgb)
            chunk->colour(rgb[0] / 255.0f, rgb[1] / 255.0f, rgb[2] / 255.0f, 1.0f);
        else
            chunk->colour(1.0f, 1.0f, 1.0f, 1.0f);
    }
    chunk->end();
}

// Chunks are replaced only when UpdatePoints is set, but the sphere is always cleared: without
// UpdateBubbleView it vanishes from the picture. Set updateFlags before the call.
void ScanRenderObject::update() {
    RenderScheduler::request();
    if (updateFlags & UpdatePoints) {
        for (int i = 0; i < chunkCount(); ++i) {
            clearChunk(i);
            loadChunk(i);
        }
    }
    bubbleViewObject->clear();
    if (updateFlags & UpdateBubbleView) buildBubbleViewSphere();
}

// True only when the sphere and every chunk are switched on. This reads the visibility flags and
// says nothing about whether there is geometry to see.
bool ScanRenderObject::isVisible() const {
    if (!bubbleViewObject->getVisible()) return false;
    for (const Ogre::ManualObject* chunk : chunks)
        if (!chunk->getVisible()) return false;
    return true;
}

void ScanRenderObject::setVisible(bool visible) {
    RenderScheduler::request();
    for (Ogre::ManualObject* chunk : chunks) chunk->setVisible(visible);
    bubbleViewObject->setVisible(visible);
}

// Picks one of four copies: colourMode chooses uniform or default, and clippingEnabled chooses the
// clipped variant of it.
Ogre::MaterialPtr ScanRenderObject::activeMaterial() const {
    if (colourMode == Uniform) return clippingEnabled ? clippedUniformMaterial : uniformMaterial;
    return clippingEnabled ? clippedDefaultMaterial : defaultMaterial;
}

// A section remembers the material name it was begun with, so this must follow a change of
// colourMode or clippingEnabled. Only the names are exchanged; the vertices stay as they are.
void ScanRenderObject::updateMaterial() {
    RenderScheduler::request();
    // The reference stays valid after the temporary pointer is gone, because the member still
    // holds the material.
    const std::string& name = activeMaterial()->getName();
    for (Ogre::ManualObject* chunk : chunks)
        for (size_t s = 0; s < chunk->getSections().size(); ++s)
            chunk->setMaterialName(s, name, "Materials");
}

// Sets all four point materials, not just the active one, so that a later switch of colour mode or
// clipping keeps the size. The clipping and colour setters below follow the same idea for the
// copies they concern.
void ScanRenderObject::setPointSize(Ogre::Real size) {
    for (const Ogre::MaterialPtr* m :
         {&defaultMaterial, &clippedDefaultMaterial, &uniformMaterial, &clippedUniformMaterial})
        firstPass(*m)->setPointSize(size);
}

void ScanRenderObject::setClippingBoxCenter(const Ogre::Vector3& center) {
    for (const Ogre::MaterialPtr* m : {&clippedDefaultMaterial, &clippedUniformMaterial})
        firstPass(*m)->getVertexProgramParameters()->setNamedConstant("bbCenter", center);
}

void ScanRenderObject::setClippingBoxSize(const Ogre::Vector3& size) {
    for (const Ogre::MaterialPtr* m : {&clippedDefaultMaterial, &clippedUniformMaterial})
        firstPass(*m)->getVertexProgramParameters()->setNamedConstant("bbSize", size);
}

void ScanRenderObject::setClippingBoxOrientation(const Ogre::Quaternion& q) {
    for (const Ogre::MaterialPtr* m : {&clippedDefaultMaterial, &clippedUniformMaterial}) {
        const Ogre::GpuProgramParametersSharedPtr params =
            firstPass(*m)->getVertexProgramParameters();
        // The box orientation is passed as three unit axes. A quarter turn about Z gives (0, 1,
        // 0), (-1, 0, 0) and (0, 0, 1).
        params->setNamedConstant("bbXAxis", q.xAxis());
        params->setNamedConstant("bbYAxis", q.yAxis());
        params->setNamedConstant("bbZAxis", q.zAxis());
    }
}

void ScanRenderObject::setUniformColour(const Ogre::ColourValue& colour) {
    for (const Ogre::MaterialPtr* m : {&uniformMaterial, &clippedUniformMaterial})
        firstPass(*m)->getFragmentProgramParameters()->setNamedConstant("uniformColour", colour);
}

// The colour has no field of its own and is read back from the shader constant. Either copy would
// do, since setUniformColour() writes both.
Ogre::ColourValue ScanRenderObject::uniformColour() const {
    const Ogre::MaterialPtr& material = clippingEnabled ? clippedUniformMaterial : uniformMaterial;
    const Ogre::GpuProgramParametersSharedPtr params =
        firstPass(material)->getFragmentProgramParameters();
    const Ogre::GpuConstantDefinition& definition = params->getConstantDefinition("uniformColour");
    const float* values = params->getFloatPointer(definition.physicalIndex);
    return Ogre::ColourValue(values[0], values[1], values[2], values[3]);
}

void ScanRenderObject::setHighlighted(bool highlighted) {
    RenderScheduler::request();
    for (const Ogre::MaterialPtr* m : {&defaultMaterial, &clippedDefaultMaterial, &uniformMaterial,
                                       &clippedUniformMaterial, &bubbleViewMaterial})
        firstPass(*m)->getFragmentProgramParameters()->setNamedConstant("highlighted",
                                                                        highlighted ? 1 : 0);
}

void ScanRenderObject::setPoseTransform(const Eigen::Matrix4d& transform) {
    RenderScheduler::request();
    mPoseTransform = affine(transform);
    placePoseNode();
}

// The vertices are stored in cloud coordinates, so moving the origin needs a new node placement
// but no reload of points.
void ScanRenderObject::setWorldOrigin(const Eigen::Vector3d& origin) {
    mWorldOrigin = origin;
    placePoseNode();
}

// The translation of the combined transform, which is where the cloud's own origin lands. The
// world origin is not subtracted: without rotation, a pose at (10, 0, 0) and a cloud offset of (1,
// 2, 0) give (11, 2, 0).
Eigen::Vector3d ScanRenderObject::cloudOriginInWorld() const {
    return (mPoseTransform * mCloudTransform).block<3, 1>(0, 3);
}

// The pose node carries registration x cloud transform, computed in double and moved by the
// world origin before it becomes float; the cloud node stays at identity.
void ScanRenderObject::placePoseNode() {
    Eigen::Matrix4d local = mPoseTransform * mCloudTransform;
    // Near 500000 neighbouring floats are about 0.03 apart, so 500012.26 could not be held exactly
    // enough; with an origin of 500000 the node gets 12.26 instead.
    local.block<3, 1>(0, 3) -= mWorldOrigin;
    placeNode(poseNode, local);
}

// Encloses the eight turned corners of the scan's box in an axis-aligned one. The box goes through
// the pose alone, without the cloud transform, and is shifted by the world origin like the pose
// node.
Ogre::AxisAlignedBox ScanRenderObject::worldBoundingBox() const {
    const auto& box = scan()->smartBoundingBox;
    // The stored order is x, y, z, w, while Eigen's constructor takes w first.
    const Eigen::Quaterniond q(box.orientation[3], box.orientation[0], box.orientation[1],
                               box.orientation[2]);
    const Eigen::Vector3d c(box.center[0], box.center[1], box.center[2]);
    const Eigen::Vector3d half(box.size[0] / 2, box.size[1] / 2, box.size[2] / 2);
    Eigen::Vector3d lo = Eigen::Vector3d::Constant(INFINITY),
                    hi = Eigen::Vector3d::Constant(-INFINITY);
    for (int k = 0; k < 8; ++k) {
        // Each bit of k picks a side on one axis: k = 5 has bits 0 and 2 set and gives (1, -1, 1).
        const Eigen::Vector3d signs(k & 1 ? 1 : -1, k & 2 ? 1 : -1, k & 4 ? 1 : -1);
        const Eigen::Vector3d corner = c + q * signs.cwiseProduct(half);
        const Eigen::Vector3d mapped =
            (mPoseTransform * corner.homogeneous()).head<3>() - mWorldOrigin;
        lo = lo.cwiseMin(mapped);
        hi = hi.cwiseMax(mapped);
    }
    return Ogre::AxisAlignedBox(Ogre::Vector3(float(lo.x()), float(lo.y()), float(lo.z())),
                                Ogre::Vector3(float(hi.x()), float(hi.y()), float(hi.z())));
}

Ogre::MaterialPtr ScanRenderObject::materialCopy(int index) const {
    switch (index) {
        case 0:
            return defaultMaterial;
        case 1:
            return clippedDefaultMaterial;
        case 2:
            return uniformMaterial;
        case 3:
            return clippedUniformMaterial;
        case 4:
            return bubbleViewMaterial;
        default:
            return Ogre::MaterialPtr();
    }
}

// The parent node applies pose x M, so the leading M^-1 cancels the cloud transform and leaves
// registration x scanner pose. This needs an invertible cloud transform. The old sphere must be
// cleared beforehand, as update() does.
void ScanRenderObject::buildBubbleViewSphere() {
    // The sphere hangs under the cloud node: M^-1 x pose puts it at the scanner.
    const Eigen::Matrix4d m = mCloudTransform.inverse() * affine(scan()->poseTransform);
    const UvSphereMesh mesh = makeUvSphere(float(bubbleViewRadius), 64, 32);
    // As a backdrop the sphere is drawn before the main queue and leaves no depth, so points
    // farther away than its radius still appear over it.
    bubbleViewObject->setRenderQueueGroup(bubbleViewBackdrop ? Ogre::RENDER_QUEUE_BACKGROUND
                                                             : Ogre::RENDER_QUEUE_MAIN);
    firstPass(bubbleViewMaterial)->setDepthWriteEnabled(!bubbleViewBackdrop);
    bubbleViewObject->setDynamic(false);
    bubbleViewObject->estimateVertexCount(mesh.triangles.size());
    bubbleViewObject->estimateIndexCount(mesh.triangles.size());
    bubbleViewObject->begin(bubbleViewMaterial->getName(), Ogre::RenderOperation::OT_TRIANGLE_LIST,
                            "Materials");
    for (size_t t = 0; t < mesh.triangleCount(); ++t) {
        for (int corner = 2; corner >= 0; --corner) {  // reversed winding: seen from inside
            const uint64_t v = mesh.triangles[3 * t + size_t(corner)];
            const Eigen::Vector4d p(mesh.positions[3 * v], mesh.positions[3 * v + 1],
                                    mesh.positions[3 * v + 2], 1.0);
            const Eigen::Vector4d q = m * p;
            bubbleViewObject->position(float(q.x() / q.w()), float(q.y() / q.w()),
                                       float(q.z() / q.w()));
            bubbleViewObject->colour(1.0f, 1.0f, 1.0f, 1.0f);
            // Seen from inside, the picture would be mirrored left to right, so u is reversed:
            // 0.25 becomes 0.75.
            bubbleViewObject->textureCoord(1.0f - mesh.textureCoordinates[2 * v],
                                           mesh.textureCoordinates[2 * v + 1]);
        }
    }
    bubbleViewObject->end();
}

// Gets an image for the wanted resolution, then puts it in a new texture on this object's own
// bubble view material. A resolution other than Thumbnail or Full loads nothing.
void ScanRenderObject::loadBubbleViewTexture(int resolution) {
    const std::string& path = scan()->bubbleViewFilePath;
    QuibImage<float> image;
    if (resolution == Thumbnail) {
        const std::string thumbnailPath = bubbleViewThumbnailPath(path);
        // The first view of a scan has no thumbnail yet: that is no error worth a log line.
        std::error_code error;
        if (std::filesystem::exists(thumbnailPath, error)) image = QuibImage<float>(thumbnailPath);
        // Also catches a cached file that does not pass the check: it is made again from the full
        // image and overwritten.
        if (!isValidBubbleViewThumbnail(image)) {
            image = makeBubbleViewThumbnail(QuibImage<float>(path));
            // Nothing to cache for an unreadable bubble view: it is tried again next time.
            if (!image.isEmpty()) saveQbxImage(image, thumbnailPath);
        }
    } else if (resolution == Full) {
        QuibImage<float> full(path);
        if (!full.isEmpty()) {
            std::string reason;
            image = bubbleViewColourImage(full, &reason);
            if (image.isEmpty())
                TOLV_LOG(1, "Bubble view " << path << " cannot be shown: " << reason);
            else
                image = fitTextureSize(image, maxTextureSide());
            // The factor is 1/255, so 255 becomes 1.0 and 51 becomes 0.2. It comes after the size
            // fit, so no more pixels are scaled than are kept.
            if (!image.isEmpty()) scaleImageValues(image, 0.003921569f);
        }
    }
    // When nothing could be loaded, the previous texture stays in use.
    if (image.isEmpty()) return;

    // This takes the old texture out of the manager; the material still refers to it until
    // setTexture() below replaces it.
    if (bubbleViewTexture) Ogre::TextureManager::getSingleton().remove(bubbleViewTexture);
    const std::string name = scan()->filePath + "_" + std::to_string(scan()->index) +
                             "_Bubble_View_Texture_" + std::to_string(bubbleViewTextureCounter++);
    bubbleViewTexture = Ogre::TextureManager::getSingleton().createManual(
        name, Ogre::RGN_DEFAULT, Ogre::TEX_TYPE_2D, image.width(), image.height(), 1, 0,
        Ogre::PF_A8B8G8R8);
    // The float pixels go straight from the image's buffer into the texture.
    const Ogre::PixelBox source(
        image.width(), image.height(), 1,
        image.channels() == 3 ? Ogre::PF_FLOAT32_RGB : Ogre::PF_FLOAT32_RGBA, image.data());
    bubbleViewTexture->getBuffer()->blitFromMemory(source);
    firstPass(bubbleViewMaterial)->getTextureUnitState(0)->setTexture(bubbleViewTexture);
}
