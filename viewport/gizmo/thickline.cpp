/*
 * Draws polylines as triangles whose width comes from the vertex program. lineVertices pairs every
 * position with a signed direction, and drawPolyline sends that direction as the tangent. Before
 * that it sets up the passes of the material "Line" and hands over the thickness. The material is
 * looked up by name and shared, so these settings hold for whatever else uses it.
 */
#include "viewport/gizmo/thickline.h"

#include "viewport/services/viewportservices.h"

#include <OGRE/OgreGpuProgramParams.h>
#include <OGRE/OgreManualObject.h>
#include <OGRE/OgreMaterialManager.h>
#include <OGRE/OgrePass.h>
#include <OGRE/OgreTechnique.h>

#include <cmath>

ThickLine::ThickLine(Ogre::ManualObject* target) : mTarget(target) {
    // Read once per object; a later change of the setting does not reach an existing line.
    style.thickness = ViewportServices::current().settingInt("Rendering", "LineWidth", 3);
}

std::vector<std::pair<Ogre::Vector3, Ogre::Vector3>> ThickLine::lineVertices(
    const VertexList& points) {
    std::vector<std::pair<Ogre::Vector3, Ogre::Vector3>> vertices;
    const size_t n = points.size();
    // Must come before the size calculation, as n - 2 is unsigned and would wrap around for a
    // single point.
    if (n < 2) return vertices;
    // Six vertices for each segment and six for each inner joint: three points give 12 + 6 = 18.
    vertices.reserve(6 * (n - 1) + 6 * (n - 2));
    for (size_t i = 1; i < n; ++i) {
        const Ogre::Vector3& a = points[i - 1];
        const Ogre::Vector3& b = points[i];
        const Ogre::Vector3 d = b - a;
        // Two triangles per segment. Corners at the same end share one position and differ only in
        // the sign of d, so the triangles have no area until the vertex program moves them apart.
        vertices.insert(vertices.end(),
                        {{a, a + d}, {a, a - d}, {b, b + d}, {b, b + d}, {b, b - d}, {a, a - d}});
    }
    // Only inner points get a joint. Its two triangles use the directions of both neighbouring
    // segments at one position, to cover the gap where the line bends.
    for (size_t i = 1; i + 1 < n; ++i) {
        const Ogre::Vector3& p = points[i];
        const Ogre::Vector3 d1 = p - points[i - 1];
        const Ogre::Vector3 d2 = points[i + 1] - p;
        vertices.insert(
            vertices.end(),
            {{p, p + d1}, {p, p - d1}, {p, p + d2}, {p, p + d2}, {p, p - d2}, {p, p - d1}});
    }
    return vertices;
}

void ThickLine::drawPolyline(const VertexList& points) {
    const VertexList copy = points;
    Ogre::MaterialPtr material = Ogre::MaterialManager::getSingleton().getByName(
        "Line", Ogre::ResourceGroupManager::AUTODETECT_RESOURCE_GROUP_NAME);
    if (!material) return;
    Ogre::Technique* technique = material->getTechnique(0);
    for (unsigned short p = 0; p < technique->getNumPasses(); ++p)
        technique->getPass(p)->setSelfIllumination(1, 1, 1);
    Ogre::Pass* pass0 = technique->getPass(0);
    pass0->setLightingEnabled(false);
    // Multiplies the line colour with what is already drawn. With the depth check off below, this
    // pass also shows on parts hidden behind other objects.
    pass0->setSceneBlending(Ogre::SBF_DEST_COLOUR, Ogre::SBF_ZERO);
    pass0->setCullingMode(Ogre::CULL_NONE);
    pass0->setDepthCheckEnabled(false);
    pass0->setDepthWriteEnabled(false);
    if (technique->getNumPasses() > 1) {
        Ogre::Pass* pass1 = technique->getPass(1);
        pass1->setLightingEnabled(false);
        pass1->setCullingMode(Ogre::CULL_NONE);
        pass1->setDepthWriteEnabled(true);
        // The second pass respects depth, so it covers only the visible parts.
        pass1->setDepthCheckEnabled(true);
    }
    for (unsigned short p = 0; p < std::min<unsigned short>(2, technique->getNumPasses()); ++p) {
        const Ogre::GpuProgramParametersSharedPtr params =
            technique->getPass(p)->getVertexProgramParameters();
        // OGRE throws for an unknown constant name, so the vertex programs of these passes must
        // declare both.
        params->setNamedConstant("thickness", Ogre::Real(style.thickness));
        params->setNamedConstant("scaleWithDistance",
                                 Ogre::Real(style.scaleWithDistance ? 1.0 : 0.0));
    }
    const auto vertices = lineVertices(copy);
    // Leaving before begin avoids an empty section in the manual object.
    if (vertices.empty()) return;
    mTarget->begin("Line", Ogre::RenderOperation::OT_TRIANGLE_LIST,
                   Ogre::ResourceGroupManager::AUTODETECT_RESOURCE_GROUP_NAME);
    for (const auto& vertex : vertices) {
        mTarget->colour(style.colour);
        mTarget->position(vertex.first);
        mTarget->tangent(vertex.second);
    }
    mTarget->end();
}

void ThickLine::drawSegment(const Ogre::Vector3& a, const Ogre::Vector3& b) {
    // A NaN coordinate would spread into the direction of the segment and the bounds of the
    // object.
    if (a.isNaN() || b.isNaN()) return;
    drawPolyline({a, b});
}
