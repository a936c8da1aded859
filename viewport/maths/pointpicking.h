#pragma once

#include <Eigen/Core>

// The point of a cloud that a line through a and b meets first beyond a, in the cloud's own
// coordinates (single precision). Points farther than radius from the line, or behind a, are
// never picked; among the rest the one nearest to a along the line marks the first surface,
// the points closer than neighbourhood to it form the surface patch, and the patch point
// nearest to the line is the result. Normals (3 x n, used only when their shape matches the
// points) must face the viewer within maxAngleDegrees of the line. Returns the index of the
// picked column, or -1. threads = 0 uses the OpenMP default team size.
int pickPointNearLine(const Eigen::MatrixXf& points, const Eigen::MatrixXf& normals,
                      const Eigen::Vector3f& a, const Eigen::Vector3f& b, float radius,
                      float neighbourhood, float maxAngleDegrees, int threads = 0);

// The same search in a cone about the line, as a few pixels of a view cover: at a distance u
// beyond a along the line, the radius is radius + slope * u, and the surface patch reaches
// neighbourhood + 3 * slope * u of the first surface. The patch point nearest to the line
// relative to the radius at its depth is the result. slope 0 is pickPointNearLine.
int pickPointInCone(const Eigen::MatrixXf& points, const Eigen::MatrixXf& normals,
                    const Eigen::Vector3f& a, const Eigen::Vector3f& b, float radius, float slope,
                    float neighbourhood, float maxAngleDegrees, int threads = 0);

// ya + (yb - ya) / (xb - xa) * (x - xa); the mean of ya and yb when xb equals xa.
double linearInterpolate(double x, double xa, double xb, double ya, double yb);
