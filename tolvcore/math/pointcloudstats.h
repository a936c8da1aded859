#pragma once

#include <Eigen/Core>
#include <cstdint>
#include <memory>
#include <vector>

#include "tolvcore/nanoflann/nanoflanneigen.h"

namespace TolvCore {

class ProgressBar;

// How well two registered point clouds fit each other. Every point of A is paired with
// its nearest point of B and every point of B with its nearest point of A; each pair
// gets one distance of the chosen kind. Pairs farther apart (Euclidean) than maxDistance
// are dropped; with maxDistance ≤ 0 a robust maximum is derived from the data by the
// median-absolute-deviation rule. A plain object: callers set the members and call
// compute(); only cancelRequested and pauseRequested may be touched by another thread
// while compute() runs.
class PointCloudStats {
public:
    using ColourMatrix = Eigen::Matrix<std::uint8_t, Eigen::Dynamic, Eigen::Dynamic>;

    enum DistanceType {
        PointToPoint = 0,
        AlongX = 1,
        AlongY = 2,
        AlongZ = 3,
        PointToPlane = 4,
        Colour = 5,
    };

    PointCloudStats(const Eigen::MatrixXd& cloudA, const Eigen::MatrixXd& cloudB,
                    const ColourMatrix& coloursA, const ColourMatrix& coloursB, double maxDistance,
                    int distanceType);
    PointCloudStats(const Eigen::MatrixXd& cloudA, const Eigen::MatrixXd& cloudB,
                    double maxDistance, int distanceType);
    ~PointCloudStats();

    PointCloudStats(const PointCloudStats&) = delete;
    PointCloudStats& operator=(const PointCloudStats&) = delete;

    // Fills the results; false on invalid input (an empty cloud included), cancellation
    // or an unknown distance type, and the results are then unspecified.
    bool compute();
    std::vector<double>& distances() { return combinedDistances; }
    // Share of kept pairs (those ≤ limit when limit > 0) among all N + M points.
    double inlierRatio(double limit) const;

    double madFactor = 3.5;    // band of the automatic maximum distance
    int planeNeighbours = 10;  // neighbours fetched for the plane; also the minimum cloud size
    Eigen::MatrixXd cloudA;    // 3 × N
    Eigen::MatrixXd cloudB;    // 3 × M
    ColourMatrix coloursA;     // 3 × N RGB, for the colour distance
    ColourMatrix coloursB;     // 3 × M RGB
    double maxDistance;        // ≤ 0: automatic; afterwards the largest kept distance
    int distanceType;
    ProgressBar* progress = nullptr;  // not owned

    std::vector<double> combinedDistances;  // kept pairs: those of A first, then those of B
    std::vector<double> distancesA;         // per point of A; DBL_MAX for a dropped one
    std::vector<double> distancesB;         // per point of B
    std::vector<std::int32_t> neighboursA;  // nearest point of B for every point of A
    std::vector<std::int32_t> neighboursB;  // nearest point of A for every point of B

    // Job flags another thread may set while compute() runs (read atomically).
    bool cancelRequested = false;
    bool pauseRequested = false;

    // Rebuilt by every compute(); owned.
    std::unique_ptr<NFPointCloud<double>> treeA;
    std::unique_ptr<NFPointCloud<double>> treeB;

private:
    bool computeType();
    bool nearestNeighbours(std::vector<double>& nnA, std::vector<double>& nnB);
    bool planeDistances(const Eigen::MatrixXd& points, const std::vector<double>& nn,
                        const std::vector<std::int32_t>& neighbours, const Eigen::MatrixXd& other,
                        const NFPointCloud<double>& otherTree, std::vector<double>& out);
    double automaticThreshold(const std::vector<double>& kept);
};

// Median of the entries (only those ≤ limit when limit > 0); 0 when none remain.
double distanceMedian(const std::vector<double>& values, double limit);
// Population variance of the entries filtered likewise; 0 when none remain.
double distanceVariance(const std::vector<double>& values, double limit);
// CIE L*a*b* of an RGB triple in [0, 1] (no gamma expansion, D65 white, Y reference 1).
Eigen::Vector3d rgbToLab(const Eigen::VectorXd& rgb);

}  // namespace TolvCore
