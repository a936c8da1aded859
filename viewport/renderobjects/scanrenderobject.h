#pragma once

#include "viewport/maths/chunkgrant.h"
#include "viewport/renderobjects/abstractrenderobject.h"

#include <Eigen/Core>
#include <OGRE/OgreAxisAlignedBox.h>
#include <OGRE/OgreColourValue.h>
#include <OGRE/OgreMaterial.h>
#include <OGRE/OgreTexture.h>

#include <cstdint>
#include <string>
#include <vector>

namespace Ogre {
class ManualObject;
}
namespace TolvOmbrin {
class Scan;
}

// One scan drawn in one Scene: its native cloud as point lists in chunks of 100 000 points,
// placed by the scan's registration transform, and its bubble view as a textured sphere.
// Five per-scan copies of the shared materials carry colouring, clipping, highlight and
// point size. Coordinates handed to Ogre are relative to the Scene's world origin, so
// georeferenced scans (millions of metres away from zero) draw without float jitter.
class ScanRenderObject : public AbstractRenderObject {
public:
    static constexpr uint32_t ChunkSize = kPointChunkSize;
    enum UpdateFlag { UpdatePoints = 1, UpdateBubbleView = 2 };
    enum ColourMode { Default = 0, Uniform = 1 };
    enum BubbleViewResolution { Thumbnail = 0, Full = 1 };

    // Reads the point counts (throws std::invalid_argument "invalid file" for a file that is
    // not a native cloud) and the cloud's own transform; the chunks start empty.
    ScanRenderObject(Ogre::SceneManager* sceneManager, Ogre::SceneNode* groupNode,
                     TolvOmbrin::Scan* scan,
                     const Eigen::Vector3d& worldOrigin = Eigen::Vector3d::Zero());
    ~ScanRenderObject() override;

    AbstractRenderObject* clone(Scene* target, Ogre::SceneNode* parent) override;
    bool isVisible() const override;
    void setVisible(bool visible) override;
    // UpdatePoints reloads every chunk; the bubble-view sphere is rebuilt with
    // UpdateBubbleView and removed without it.
    void update() override;

    TolvOmbrin::Scan* scan() const { return static_cast<TolvOmbrin::Scan*>(item); }

    // ceil(points / ChunkSize), of all points with useDensePoints, else of the stored ones.
    int chunkCount() const;
    // Fills chunk i from the point-cloud cache (throws what the cache throws). Chunks that
    // do not exist yet (dense points switched on later) are made first.
    void loadChunk(int i);
    // Whether chunk i holds points; false for a chunk that does not exist.
    bool isChunkFilled(int i) const;
    void clearChunk(int i);
    // Points chunk i holds (0 when empty).
    size_t chunkPointCount(int i) const;
    const std::vector<Ogre::ManualObject*>& chunkObjects() const { return chunks; }

    Ogre::MaterialPtr activeMaterial() const;
    // Gives every filled chunk the active material; call after changing the colouring or
    // the clipping.
    void updateMaterial();
    void setPointSize(Ogre::Real size);
    // The clipping box in the Scene's local (origin-relative) coordinates.
    void setClippingBoxCenter(const Ogre::Vector3& center);
    void setClippingBoxSize(const Ogre::Vector3& size);
    void setClippingBoxOrientation(const Ogre::Quaternion& orientation);
    void setUniformColour(const Ogre::ColourValue& colour);
    Ogre::ColourValue uniformColour() const;
    void setHighlighted(bool highlighted);

    // The scan's registration transform (scan to world), in double precision.
    void setPoseTransform(const Eigen::Matrix4d& transform);
    const Eigen::Matrix4d& poseTransform() const { return mPoseTransform; }
    // The native cloud's own transform (cloud to scan coordinates).
    const Eigen::Matrix4d& cloudTransform() const { return mCloudTransform; }
    // Moves the object with its Scene's world origin.
    void setWorldOrigin(const Eigen::Vector3d& origin);
    // Where the cloud's own origin lies in the world (before any group transform).
    Eigen::Vector3d cloudOriginInWorld() const;

    // Axis-aligned world box of the scan's smart bounding box under its registration
    // transform, relative to the world origin.
    Ogre::AxisAlignedBox worldBoundingBox() const;

    // Makes or replaces the bubble-view texture from the thumbnail cache or the full image.
    void loadBubbleViewTexture(int resolution);
    const Ogre::TexturePtr& bubbleViewTextureObject() const { return bubbleViewTexture; }

    Ogre::SceneNode* poseSceneNode() const { return poseNode; }
    Ogre::SceneNode* cloudSceneNode() const { return cloudNode; }
    Ogre::ManualObject* bubbleViewManualObject() const { return bubbleViewObject; }
    Ogre::MaterialPtr materialCopy(int index) const;  // 0 default ... 4 bubble view

    uint32_t basePointCount = 0;
    uint32_t totalPointCount = 0;
    int updateFlags = 0;
    bool useDensePoints = true;
    bool clippingEnabled = false;
    int colourMode = Default;
    // Radius of the bubble-view sphere around the scanner, in scan units; whoever shows the
    // panorama from the scanner's place keeps it inside the scan's nearest points.
    double bubbleViewRadius = 0.5;
    // Draws the panorama first and without depth, as the backdrop of the points: every
    // point shows in front of it, the panorama fills what lies between them.
    bool bubbleViewBackdrop = false;

private:
    struct CloneTag {};
    ScanRenderObject(CloneTag, Ogre::SceneManager* sceneManager, Ogre::SceneNode* parent);
    void createNodes(Ogre::SceneNode* parent);
    void ensureChunks(int count);
    void copyMaterials(const Ogre::MaterialPtr sources[5], const std::string& path, int index);
    void placePoseNode();
    void buildBubbleViewSphere();

    Ogre::SceneNode* poseNode = nullptr;
    Ogre::SceneNode* cloudNode = nullptr;
    std::vector<Ogre::ManualObject*> chunks;
    Ogre::ManualObject* bubbleViewObject = nullptr;
    Ogre::MaterialPtr defaultMaterial;
    Ogre::MaterialPtr clippedDefaultMaterial;
    Ogre::MaterialPtr uniformMaterial;
    Ogre::MaterialPtr clippedUniformMaterial;
    Ogre::MaterialPtr bubbleViewMaterial;
    Ogre::TexturePtr bubbleViewTexture;

    Eigen::Matrix4d mPoseTransform = Eigen::Matrix4d::Identity();   // scan -> world
    Eigen::Matrix4d mCloudTransform = Eigen::Matrix4d::Identity();  // cloud -> scan
    Eigen::Vector3d mWorldOrigin = Eigen::Vector3d::Zero();
};
