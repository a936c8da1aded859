/*
 * Turns mouse rays into hits, angles and drag steps for handles, rings and box faces. Ring tests
 * and drag steps expect the ray in the tool's or box's own frame, which rayInFrame produces. The
 * drag steps all reduce to closestLineParameters between that ray and a handle or face axis. The
 * drag structs keep state between calls: begin stores the values at the press, the first accepted
 * step stores an offset, and later steps subtract it. Tables indexed by handle share one order,
 * +X, -X, +Y, -Y, +Z, -Z.
 */
#include "viewport/maths/toolmaths.h"

#include <OGRE/OgreAxisAlignedBox.h>
#include <OGRE/OgreMath.h>
#include <OGRE/OgreSphere.h>

#include <algorithm>
#include <cmath>

namespace {

// The line through -1000 n along n: a face's normal line, far enough back that the mouse
// parameter on it stays positive.
Ogre::Ray faceLine(const Ogre::Vector3& n) {
    // Points of interest thus have positive parameters (centre 1000, face 1001), so the 0 that
    // closestLineParameters gives for parallel lines can be told apart from them.
    return Ogre::Ray(n * -1000.0f, n);
}

}  // namespace

std::pair<double, double> closestLineParameters(const Ogre::Ray& a, const Ogre::Ray& b) {
    const Ogre::Vector3& dA = a.getDirection();
    const Ogre::Vector3& dB = b.getDirection();
    const double aa = dA.dotProduct(dA);
    const double ab = dA.dotProduct(dB);
    const double bb = dB.dotProduct(dB);
    const double den = aa * bb - ab * ab;
    // den is the squared sine of the angle between the lines times both squared lengths: with unit
    // directions, lines within about 0.06 degrees count as parallel. A zero direction also ends
    // here, before the division.
    if (std::fabs(den) < double(1e-6f)) return {0.0, 0.0};
    const Ogre::Vector3 w = a.getOrigin() - b.getOrigin();
    const double d = w.dotProduct(dA);
    const double e = w.dotProduct(dB);
    // Example: a from (3, 0, 5) along -Z and b from the origin along +X give d = -5, e = 3, den =
    // 1, hence s = 5 and t = 3.
    return {(ab * e - bb * d) / den, (aa * e - ab * d) / den};
}

Ogre::Ray rayInFrame(const Ogre::Affine3& frameToWorld, const Ogre::Ray& worldRay) {
    const Ogre::Affine3 inverse = frameToWorld.inverse();
    const Ogre::Vector3 origin = inverse * worldRay.getOrigin();
    // The linear part leaves out the translation, which must not bend a direction. After
    // normalising, ray parameters are lengths in the node's units, not in world units.
    Ogre::Vector3 direction = inverse.linear() * worldRay.getDirection();
    if (direction.squaredLength() > 0) direction.normalise();
    return Ogre::Ray(origin, direction);
}

double rayBoxHit(const Ogre::Ray& ray, const Ogre::Vector3& minimum, const Ogre::Vector3& maximum) {
    const auto hit = Ogre::Math::intersects(ray, Ogre::AxisAlignedBox(minimum, maximum));
    return hit.first ? double(hit.second) : -1.0;
}

double rayTrianglesHit(const Ogre::Ray& ray, const VertexList& triangles) {
    double best = -1.0;
    // The bound i + 2 skips an incomplete last triangle and copes with an empty list.
    for (size_t i = 0; i + 2 < triangles.size(); i += 3) {
        const auto hit = Ogre::Math::intersects(ray, triangles[i], triangles[i + 1],
                                                triangles[i + 2], true, true);
        if (hit.first && (best < 0 || hit.second < best)) best = hit.second;
    }
    return best;
}

double raySphereHit(const Ogre::Ray& ray, const Ogre::Vector3& centre, double radius) {
    const auto hit = Ogre::Math::intersects(ray, Ogre::Sphere(centre, Ogre::Real(radius)), true);
    return hit.first ? double(hit.second) : -1.0;
}

int boxFaceUnderPoint(const Ogre::Vector3& point, const Ogre::Vector3& viewDirection) {
    const float ax = std::fabs(point.x), ay = std::fabs(point.y), az = std::fabs(point.z);
    int face;
    if (ax >= ay && ax >= az)
        face = point.x > 0 ? BoxFacePosX : BoxFaceNegX;
    else if (ay >= az)
        face = point.y > 0 ? BoxFacePosY : BoxFaceNegY;
    else
        face = point.z > 0 ? BoxFacePosZ : BoxFaceNegZ;
    // 0.995 is the cosine of about 5.7 degrees, provided viewDirection is a unit vector in box
    // space.
    if (std::fabs(boxFaceNormal(face).dotProduct(viewDirection)) > 0.995f) return -1;
    return face;
}

int boxFaceAxis(int face) {
    switch (face) {
        case BoxFacePosZ:
        case BoxFaceNegZ:
            return 2;
        case BoxFaceNegX:
        case BoxFacePosX:
            return 0;
        case BoxFacePosY:
        case BoxFaceNegY:
            return 1;
        default:
            return -1;
    }
}

bool ringPlanePoint(const Ogre::Ray& ray, Ogre::Vector3& point) {
    const Ogre::Vector3& o = ray.getOrigin();
    const Ogre::Vector3& d = ray.getDirection();
    if (std::fabs(double(d.y)) < 2.220446049250313e-16) return false;
    const double s = -double(o.y) / double(d.y);
    // Written as a negated test so that NaN is refused too; point is left untouched on every false
    // return.
    if (!(s >= 0)) return false;
    point = Ogre::Vector3(Ogre::Real(o.x + s * d.x), 0, Ogre::Real(o.z + s * d.z));
    return true;
}

bool ringDragAngle(const Ogre::Vector3& from, const Ogre::Vector3& to, double minRadius,
                   double minAngle, double& angle) {
    if (to.length() < minRadius) return false;
    const Ogre::Vector3 a = from.normalisedCopy();
    const Ogre::Vector3 b = to.normalisedCopy();
    // Rounding can push the dot product of two unit vectors just above 1, where acos gives NaN.
    double value = std::acos(double(a.dotProduct(b)));
    if (!(std::fabs(value) > minAngle)) return false;  // also rejects NaN
    // acos gives only the size of the angle; the cross product gives its side. From +Z to +X is
    // +90 degrees, from +X to +Z is -90.
    if (a.crossProduct(b).y < 0) value = -value;
    angle = value;
    return true;
}

Ogre::Vector3 handleDirection(int j) {
    static const Ogre::Vector3 directions[6] = {
        Ogre::Vector3::UNIT_X, Ogre::Vector3::NEGATIVE_UNIT_X,
        Ogre::Vector3::UNIT_Y, Ogre::Vector3::NEGATIVE_UNIT_Y,
        Ogre::Vector3::UNIT_Z, Ogre::Vector3::NEGATIVE_UNIT_Z};
    return j >= 0 && j < 6 ? directions[j] : Ogre::Vector3::ZERO;
}

Ogre::Quaternion handleOrientation(int j) {
    // Each entry turns +Y onto the direction with the same index in handleDirection, so the two
    // tables must change together.
    static const Ogre::Quaternion orientations[6] = {
        Ogre::Quaternion(Ogre::Degree(-90), Ogre::Vector3::UNIT_Z),
        Ogre::Quaternion(Ogre::Degree(90), Ogre::Vector3::UNIT_Z),
        Ogre::Quaternion::IDENTITY,
        Ogre::Quaternion(Ogre::Degree(180), Ogre::Vector3::UNIT_X),
        Ogre::Quaternion(Ogre::Degree(90), Ogre::Vector3::UNIT_X),
        Ogre::Quaternion(Ogre::Degree(-90), Ogre::Vector3::UNIT_X)};
    return j >= 0 && j < 6 ? orientations[j] : Ogre::Quaternion::IDENTITY;
}

Ogre::Quaternion ringOrientation(int i) {
    static const Ogre::Quaternion orientations[3] = {
        Ogre::Quaternion(Ogre::Degree(-90), Ogre::Vector3::UNIT_Z),
        Ogre::Quaternion(Ogre::Degree(90), Ogre::Vector3::UNIT_Y),
        Ogre::Quaternion(Ogre::Degree(90), Ogre::Vector3::UNIT_X)};
    return i >= 0 && i < 3 ? orientations[i] : Ogre::Quaternion::IDENTITY;
}

const char* const kHandleSuffixes[6] = {"_xpos", "_xneg", "_ypos", "_yneg", "_zpos", "_zneg"};
const char* const kRingSuffixes[3] = {"_xRail", "_yRail", "_zRail"};

const Ogre::ColourValue& hoveredPartColour() {
    static const Ogre::ColourValue colour(0.9f, 0.9f, 0.9f, 1.0f);
    return colour;
}

const Ogre::ColourValue& toolAxisColour(int axis) {
    static const Ogre::ColourValue colours[3] = {Ogre::ColourValue(0.8f, 0.3f, 0.1f, 0.7f),
                                                 Ogre::ColourValue(0.1f, 0.8f, 0.3f, 0.7f),
                                                 Ogre::ColourValue(0.1f, 0.3f, 0.8f, 0.7f)};
    return colours[std::clamp(axis, 0, 2)];
}

Ogre::Vector3 nearestPointToHandleAxis(const Ogre::Ray& ray, int j, double* axisParameter) {
    const Ogre::Vector3 d = handleDirection(j);
    // The axis line starts at -d, so its parameter is 1 at the centre and 1 + x at a distance x
    // along d. For j out of range d is zero, the lines count as parallel, and the ray's origin is
    // returned with parameter 0.
    const auto st = closestLineParameters(ray, Ogre::Ray(-d, d));
    if (axisParameter) *axisParameter = st.second;
    return ray.getOrigin() + ray.getDirection() * Ogre::Real(st.first);
}

bool GizmoScaleDrag::step(const Ogre::Ray& toolRay, int j, double handleDistance,
                          const Ogre::Vector3& scale, double& uniformScale) {
    if (j < 0 || j > 5) return false;
    double t = 0;
    nearestPointToHandleAxis(toolRay, j, &t);
    // g is 0 at the centre and 1 at the handle, so handleDistance must not be zero.
    const double g = (t - 1.0) / handleDistance;
    if (std::fabs(g) <= double(0.01f)) return false;
    const int a = j / 2;
    const double w = (0.5 + 0.5 * g) * scale[a];
    // Set only once a step has passed the dead zone around the centre. The offset makes this step
    // return the scale at the press: with scale 2 and g = 1.2, w is 2.2, the offset 0.2 and the
    // result 2.
    if (firstMove) {
        firstMove = false;
        scaleOffset = scale - scaleAtPress;
        scaleOffset[a] = Ogre::Real(w - scaleAtPress[a]);
    }
    uniformScale = std::clamp(w - scaleOffset[a], 0.01, 100.0);
    return true;
}

bool BoxResizeDrag::step(const Ogre::Ray& boxRay, int face, const Ogre::Vector3& halfSize,
                         const Ogre::Vector3& parentScale, Ogre::Vector3& newHalfSize,
                         Ogre::Vector3& shift) {
    const int a = boxFaceAxis(face);
    if (a < 0) return false;
    const Ogre::Vector3 n = boxFaceNormal(face);
    const auto st = closestLineParameters(boxRay, faceLine(n));
    // Refuses parallel lines, which come back as parameter 0.
    if (!(st.second > 0)) return false;
    const double g = st.second - 1000.0;  // the mouse along n; the face sits at 1
    if (!(std::fabs(g) > double(0.01f))) return false;
    // The opposite face stays at -1, so the new box spans g + 1 old half sizes and its half size
    // is half of that. Half size 4 and g = 1.5 give 5.
    const double w = (0.5 + 0.5 * g) * halfSize[a];
    if (firstMove) {
        firstMove = false;
        Ogre::Vector3 atMouse = halfSize;
        atMouse[a] = Ogre::Real(w);
        scaleOffset = atMouse - scaleAtPress;
    }
    newHalfSize = halfSize - scaleOffset;
    // The lower limit keeps half size times parent scale at 1 or more: a parent scale of 4 allows
    // 0.25. parentScale[a] must not be zero.
    newHalfSize[a] = Ogre::Real(std::max(w - scaleOffset[a], 1.0 / double(parentScale[a])));
    // A component-wise product: n removes the other axes and gives the sign. Growing from 4 to 5
    // moves the centre by 1 towards the dragged face, so the opposite face stays at 1 - 5 = -4.
    shift = (newHalfSize - halfSize) * n;
    return true;
}

bool BoxMoveDrag::step(const Ogre::Ray& boxRay, int face, const Ogre::Vector3& halfSize,
                       const Ogre::Vector3& axis, const Ogre::Vector3& position,
                       Ogre::Vector3& newPosition) {
    const int a = boxFaceAxis(face);
    if (a < 0) return false;
    const auto st = closestLineParameters(boxRay, faceLine(boxFaceNormal(face)));
    if (!(st.second > 0)) return false;
    // The shortest link between the two lines is perpendicular to the face's axis, so p[a] is also
    // the coordinate on the face line.
    const Ogre::Vector3 p = boxRay.getOrigin() + boxRay.getDirection() * Ogre::Real(st.first);
    const Ogre::Vector3 next = position + axis * ((p[a] - dragStart[a]) * halfSize[a]);
    // The first accepted step returns positionAtPress, whatever the mouse has already covered;
    // later steps keep that offset.
    if (firstMove) {
        firstMove = false;
        positionOffset = next - positionAtPress;
    }
    newPosition = next - positionOffset;
    return true;
}
