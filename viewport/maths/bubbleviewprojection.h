#pragma once

#include <Eigen/Core>

// The equirectangular frame of a scan's bubble view, in double precision: its centre and
// orientation in the world (the pose of group node x registration x scanner pose, scale
// dropped), and the size of its image. Converts between world points and image pixels.
class BubbleViewProjection {
public:
    // frame: group transform x scan transform x pose transform; width, height of the image.
    BubbleViewProjection(const Eigen::Matrix4d& frame, double width, double height);

    // The pixel (x to the left with growing azimuth, y down from the zenith) that looks at
    // the world point.
    void worldToPixel(const Eigen::Vector3d& world, double& x, double& y) const;
    // The ray from the centre through the pixel; its direction is 0.5 long, the radius of
    // the bubble-view sphere.
    void pixelToRay(double x, double y, Eigen::Vector3d& origin, Eigen::Vector3d& direction) const;

    const Eigen::Vector3d& centre() const { return mCentre; }
    const Eigen::Matrix3d& orientation() const { return mOrientation; }

private:
    Eigen::Vector3d mCentre;
    Eigen::Matrix3d mOrientation;  // unit columns of the frame's linear part
    double mWidth;
    double mHeight;
};
