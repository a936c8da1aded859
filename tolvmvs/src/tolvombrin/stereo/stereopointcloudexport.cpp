// The operations that prepare a cloud for export: re-selection with visibility against the
// export cameras, thinning to a point limit, and merging into one group cloud.

#include <Eigen/LU>

#include <algorithm>
#include <cmath>

#include "tolvcore/nanoflann/subsampling.h"
#include "tolvmvs/src/tolvombrin/stereo/stereopointcloud.h"

namespace TolvOmbrin {

namespace {

// The columns of m listed in the selection, in that order.
template <typename Matrix>
Matrix columnsOf(const Matrix& m, const std::vector<int64_t>& selection) {
    // The result is a separate matrix, so a caller may assign it back to the matrix it was taken
    // from. Indices may repeat or come in any order but must lie inside m.
    Matrix out(m.rows(), Eigen::Index(selection.size()));
    for (size_t k = 0; k < selection.size(); ++k) out.col(Eigen::Index(k)) = m.col(selection[k]);
    return out;
}

// The direction of v, or v itself when it has no length.
Eigen::Vector3d unitOrSelf(const Eigen::Vector3d& v) {
    // Dividing by a zero length would give NaN; a zero vector instead yields a dot product of 0.
    const double length = v.norm();
    return length > 0.0 ? Eigen::Vector3d(v / length) : v;
}

}  // namespace

// --- Export selection and visibility ---

bool StereoPointCloud::processForExport(const CameraList& exportCameras, bool recolour,
                                        bool recomputeNormals, uint32_t pointTarget,
                                        bool singleCamera) {
    // Points are numbered across both sets here: 0 to n - 1 are main points, n to n + m - 1 are
    // dense points. `selection` and `leftover` hold such numbers and index `all`, `allNormals` and
    // `allColours`.
    const int64_t n = points.cols(), m = densePoints.cols();
    const Eigen::MatrixXf all = getAllPoints();
    // The failure path takes points, dense points and cameras back from these copies. The old
    // index and parents are still read while visibilityIndex is being rewritten.
    const Eigen::MatrixXf oldPoints = points;
    const Eigen::MatrixXf oldDense = densePoints;
    const CameraList oldCameras = cameras;
    const std::vector<uint32_t> oldIndex = visibilityIndex;
    const std::vector<uint32_t> oldParents = denseParents;

    // The export cameras project cloud-frame points while the cloud is prepared.
    std::vector<Eigen::MatrixXd> ownMatrices;
    // A null camera gets an empty matrix as a placeholder, which keeps ownMatrices in step with
    // exportCameras for the restore.
    for (const auto& camera : exportCameras) {
        ownMatrices.push_back(camera ? camera->projectionMatrix : Eigen::MatrixXd());
        if (camera) camera->transform(Eigen::Matrix4d(transform));
    }
    // The cameras are shared objects, so each way out of the function after this point has to call
    // this, or their other users would go on with cloud-frame matrices.
    auto restoreCameras = [&] {
        for (size_t c = 0; c < exportCameras.size(); ++c)
            if (exportCameras[c]) exportCameras[c]->setProjectionMatrix(ownMatrices[c]);
    };

    // Visibility lists name cameras by position, so the old lists still hold for the export
    // cameras only when both lists have the same length and the same image at each position.
    bool matchingCameras = !cameras.empty() && cameras.size() == exportCameras.size();
    for (size_t c = 0; matchingCameras && c < cameras.size(); ++c)
        matchingCameras =
            cameras[c] && exportCameras[c] && cameras[c]->imagePath == exportCameras[c]->imagePath;
    const bool reuseVisibility =
        !hasValidVisibility(true) && hasValidVisibility(false) && matchingCameras;

    // With 8000 main points, 4000 dense points and a pointTarget of 5000, the floor raises the
    // target to 10000, below the 12000 available. With 3000 and 2000 points the target is 5000,
    // all there are.
    const int64_t target = std::min<int64_t>(n + m, std::max<int64_t>(pointTarget, 10000));
    bool changed = target != n;

    std::vector<int64_t> selection;
    std::vector<int64_t> leftover;
    if (target == n) {
        for (int64_t i = 0; i < n; ++i) selection.push_back(i);
    } else {
        TolvCore::SampledPoints<float> sampled;
        TolvCore::subsamplePointCloud(sampled, all, uint32_t(target));
        selection = sampled.indices;
        // Ascending order puts the selected main points before the selected dense ones and keeps
        // the order within each set. From here on, points.col(i) belongs to selection[i].
        std::sort(selection.begin(), selection.end());
        points = columnsOf(all, selection);
    }
    {
        // Whatever was not selected, main or dense, is gathered in ascending order and later forms
        // the start of the dense set.
        std::vector<bool> chosen(size_t(n + m), false);
        for (int64_t s : selection) chosen[size_t(s)] = true;
        for (int64_t i = 0; i < n + m; ++i)
            if (!chosen[size_t(i)]) leftover.push_back(i);
    }

    const Eigen::MatrixXf allNormals = getAllTransformedNormals();
    // White is the fallback for a colour array whose size does not match its points.
    ColourMatrix allColours = ColourMatrix::Constant(3, n + m, 255);
    if (colours.rows() == 3 && colours.cols() == n) allColours.leftCols(n) = colours;
    if (denseColours.rows() == 3 && denseColours.cols() == m)
        allColours.rightCols(m) = denseColours;
    // From here on the camera numbers in the visibility lists refer to the export cameras.
    cameras = exportCameras;

    const int64_t selected = int64_t(selection.size());
    if (reuseVisibility) {
        // The start value is one past the last list, and the last list itself is dropped after the
        // loop. With 5 lists, 4 remain, so points with index 4 or 5 have no list and move to the
        // dense set below. A selected dense point takes over the list of its parent.
        visibilityIndex.assign(size_t(selected), uint32_t(visibility.size()));
        for (int64_t i = 0; i < selected; ++i) {
            const int64_t source = selection[size_t(i)];
            if (source < n) {
                visibilityIndex[size_t(i)] = oldIndex[size_t(source)];
            } else if (size_t(source - n) < oldParents.size() &&
                       oldParents[size_t(source - n)] < uint32_t(n)) {
                visibilityIndex[size_t(i)] = oldIndex[oldParents[size_t(source - n)]];
            }
        }
        visibility.pop_back();
    } else if (singleCamera) {
        // Each selected point gets a list of its own, with the same number as the point, holding
        // at most one camera.
        visibilityIndex.resize(size_t(selected));
        visibility.assign(size_t(selected), std::vector<uint16_t>());
        for (int64_t i = 0; i < selected; ++i) {
            visibilityIndex[size_t(i)] = uint32_t(i);
            const Eigen::Vector3d p = points.col(i).cast<double>();
            std::vector<size_t> candidates;
            // The search ends at the first camera in list order that accepts the point, so the
            // score below decides only when no camera does.
            for (size_t c = 0; c < cameras.size() && candidates.empty(); ++c) {
                double x = 0.0, y = 0.0;
                if (cameras[c] && cameras[c]->projectVisible(p.x(), p.y(), p.z(), x, y, true))
                    candidates.push_back(c);
            }
            // No camera accepts the point, so all cameras that are not null compete by viewing
            // direction.
            if (candidates.empty())
                for (size_t c = 0; c < cameras.size(); ++c)
                    if (cameras[c]) candidates.push_back(c);
            bool found = false;
            double best = 0.0;
            size_t chosen = 0;
            for (size_t c : candidates) {
                const TolvDax::Camera& camera = *cameras[c];
                // Without a centre of three entries and a 3 x 3 block there is no direction to
                // score. If this rules out each candidate, the list stays empty and the point
                // becomes dense.
                if (camera.center.size() < 3 || camera.projectionMatrix.rows() < 3 ||
                    camera.projectionMatrix.cols() < 3)
                    continue;
                const Eigen::Vector3d centre(camera.center(0), camera.center(1), camera.center(2));
                const Eigen::Vector3d view = camera.projectionMatrix.block(2, 0, 1, 3).transpose();
                // The third row of the projection matrix gives the viewing direction. The score is
                // the cosine of the angle between it and the ray to the point: 1 straight ahead, 0
                // sideways, -1 behind.
                const double score = unitOrSelf(p - centre).dot(unitOrSelf(view));
                // The first usable camera has to win whatever its score, because scores can be
                // negative and would lose against the initial 0. On a tie the earlier camera
                // stays.
                if (!found || score > best) {
                    found = true;
                    best = score;
                    chosen = c;
                }
            }
            if (found) visibility[size_t(i)].push_back(uint16_t(chosen));
        }
    } else {
        // This relies on the cloud-frame projection set up at the start, so it has to happen
        // before the cameras are restored.
        computeVisibility();
        changed = true;
    }

    // Normals and colours have not been replaced yet at this point, so there is nothing to put
    // back for them.
    if (!hasValidVisibility(true)) {
        restoreCameras();
        points = oldPoints;
        cameras = oldCameras;
        densePoints = oldDense;
        return false;
    }

    // Points that no camera sees become dense points.
    int64_t kept = 0;
    std::vector<uint32_t> keptIndex;
    Eigen::MatrixXf keptNormals(3, selected);
    ColourMatrix keptColours(3, selected);
    // Seen points are moved forward in place. `kept` never exceeds i, so a column is overwritten
    // only after it has been read. If point 1 of 4 is unseen, columns 0, 2 and 3 end up in 0, 1
    // and 2, and the source number of point 1 joins the leftovers.
    for (int64_t i = 0; i < selected; ++i) {
        const uint32_t list = visibilityIndex[size_t(i)];
        const int64_t source = selection[size_t(i)];
        if (list >= visibility.size() || visibility[list].empty()) {
            leftover.push_back(source);
            changed = true;
            continue;
        }
        points.col(kept) = points.col(i);
        keptIndex.push_back(list);
        keptNormals.col(kept) = allNormals.col(source);
        keptColours.col(kept) = allColours.col(source);
        ++kept;
    }
    points.conservativeResize(3, kept);
    visibilityIndex.swap(keptIndex);
    // The gathered normals are placement-oriented; `normals` holds cloud-frame normals.
    normals = keptNormals.leftCols(kept);
    rotateNormalsIntoFrame(transform, normals);
    colours = keptColours.leftCols(kept);
    // Both arrays are taken through the same leftover list from the gathered copies, which keeps
    // each dense point with its colour.
    densePoints = columnsOf(all, leftover);
    denseColours = columnsOf(allColours, leftover);
    // When nothing changed, the main and dense sets are the same points in the same order, so the
    // dense order and the parents still hold.
    if (changed) {
        reindex();
        computeDenseParents(false);
    }
    restoreCameras();

    if (recolour) {
        // The loop below takes the colours of unseen dense points from this copy, column by
        // column.
        const ColourMatrix before = denseColours;
        recomputeColors();
        // A dense point that no camera of its parent's list sees keeps its colour. The
        // cameras project placement-frame points again here.
        const Eigen::Matrix3d rotation = transform.topLeftCorner(3, 3);
        const Eigen::Vector3d shift = transform.topRightCorner(3, 1);
        for (int64_t j = 0; j < densePoints.cols() && j < before.cols(); ++j) {
            // A dense point without a parent entry is treated as a child of main point 0.
            const uint32_t parent = j < int64_t(denseParents.size()) ? denseParents[size_t(j)] : 0;
            bool seen = false;
            // A parent without a valid list counts as unseen, so the dense point gets its earlier
            // colour back.
            if (parent < visibilityIndex.size() && visibilityIndex[parent] < visibility.size()) {
                const Eigen::Vector3d p = rotation * densePoints.col(j).cast<double>() + shift;
                for (uint16_t c : visibility[visibilityIndex[parent]]) {
                    double x = 0.0, y = 0.0;
                    if (c < cameras.size() && cameras[c] &&
                        cameras[c]->projectVisible(p.x(), p.y(), p.z(), x, y, true)) {
                        seen = true;
                        break;
                    }
                }
            }
            if (!seen) denseColours.col(j) = before.col(j);
        }
    }
    if (recomputeNormals) computeNormals();
    if (changed) computePointSpacing();
    return true;
}

// --- Point limit ---

void StereoPointCloud::limitPoints(uint32_t maxPoints) {
    // The counts are widened to 64 bits so that their sum cannot wrap around before it is compared
    // with the limit.
    const uint64_t n = uint64_t(points.cols()), m = uint64_t(densePoints.cols());
    if (n + m <= maxPoints) return;
    TolvCore::SampledPoints<float> sampled;
    // All main points fit, so only dense points are thinned to fill the rest: 300 main and 900
    // dense points with a limit of 500 leave 200 dense ones.
    if (n < maxPoints) {
        TolvCore::subsampleKNN(sampled, densePoints, uint32_t(maxPoints - n));
        densePoints = columnsOf(densePoints, sampled.indices);
        // densePoints has already shrunk, so the colours are compared with the old count m.
        // Colours of another size cannot be matched to the selection and are dropped.
        if (uint64_t(denseColours.cols()) == m && denseColours.rows() == 3)
            denseColours = columnsOf(denseColours, sampled.indices);
        else
            denseColours.resize(0, 0);
        reindex();
        computeDenseParents(false);
        return;
    }
    // The check has to come before the arrays change, because afterwards index and points no
    // longer agree in length.
    const bool validVisibility = hasValidVisibility(false);
    // The main points alone reach the limit, so the dense set goes entirely and the main points
    // are thinned to maxPoints.
    densePoints.resize(3, 0);
    denseColours.resize(3, 0);
    denseParents.clear();
    TolvCore::SampledPoints<float> chosen;
    TolvCore::subsampleKNN(chosen, points, maxPoints);
    const std::vector<int64_t>& selection = chosen.indices;
    if (validVisibility) {
        std::vector<uint32_t> index;
        // Only the index is thinned; the visibility lists stay as they are, so the numbers in the
        // index remain right even if some lists are no longer used.
        for (int64_t s : selection) index.push_back(visibilityIndex[size_t(s)]);
        visibilityIndex.swap(index);
    } else {
        // No visibility to keep: none at all rather than entries without meaning.
        visibilityIndex.clear();
    }
    if (uint64_t(normals.cols()) == n && normals.rows() == 3)
        normals = columnsOf(normals, selection);
    else
        normals.resize(0, 0);
    if (uint64_t(colours.cols()) == n && colours.rows() == 3)
        colours = columnsOf(colours, selection);
    else
        colours.resize(0, 0);
    points = columnsOf(points, selection);
}

// --- Merge ---

void StereoPointCloud::merge(const Eigen::MatrixXf& otherPoints,
                             const Eigen::MatrixXf& otherNormals, const ColourMatrix& otherColours,
                             const Eigen::MatrixXd& otherTransform,
                             const std::vector<uint32_t>& otherVisibilityIndex,
                             const std::vector<std::vector<uint16_t>>& otherVisibility,
                             const CameraList& otherCameras,
                             const Eigen::MatrixXf& otherDensePoints,
                             const ColourMatrix& otherDenseColours,
                             const std::vector<uint32_t>& otherDenseParents, bool last) {
    // Everything is appended behind the existing entries, so this cloud's point numbers stay
    // valid. Numbers from the other cloud are shifted instead: parents by n0, list numbers by the
    // count of lists, and camera numbers through cameraMap.
    const int64_t n0 = points.cols(), m0 = densePoints.cols();
    const int64_t n = otherPoints.cols(), m = otherDensePoints.cols();
    // The product is formed in double and rounded to float once, which loses less than multiplying
    // rounded matrices.
    const Eigen::Matrix4f s =
        (Eigen::Matrix4d(transform) * Eigen::Matrix4d(otherTransform)).cast<float>();
    const Eigen::Matrix3f r = s.topLeftCorner<3, 3>();
    const Eigen::Vector3f t = s.topRightCorner<3, 1>();
    // Normals follow the inverse transpose. For a rotation with scale 2 its columns have length
    // 0.5, and scaling them to unit length leaves the pure rotation, so unit normals stay unit
    // length.
    Eigen::Matrix3f rn = r.inverse().transpose();
    for (int c = 0; c < 3; ++c) rn.col(c) /= rn.col(c).norm();

    points.conservativeResize(3, n0 + n);
    for (int64_t j = 0; j < n; ++j) points.col(n0 + j) = r * otherPoints.col(j) + t;
    const int64_t normalsBefore = normals.cols();
    normals.conservativeResize(3, normalsBefore + n);
    // Normals missing at the end of the other cloud become (1, 0, 0), so that there is one for
    // each appended point.
    for (int64_t j = 0; j < n; ++j)
        normals.col(normalsBefore + j) = j < otherNormals.cols()
                                             ? Eigen::Vector3f(rn * otherNormals.col(j))
                                             : Eigen::Vector3f(1, 0, 0);
    const int64_t coloursBefore = colours.cols();
    colours.conservativeResize(3, coloursBefore + n);
    // White goes in first and the given colours over it: with 5 points and 3 colours, the last two
    // stay white. A matrix without three rows gives no colours at all.
    colours.rightCols(n).setConstant(255);
    const int64_t givenColours =
        otherColours.rows() == 3 ? std::min(n, int64_t(otherColours.cols())) : 0;
    colours.middleCols(coloursBefore, givenColours) = otherColours.leftCols(givenColours);

    // Cameras: one shared object is listed once.
    std::vector<uint16_t> cameraMap(otherCameras.size());
    // Cameras are compared by object, not by content. Since the list grows during the loop, a
    // camera that occurs twice in the other list is also entered once.
    for (size_t j = 0; j < otherCameras.size(); ++j) {
        int64_t found = -1;
        for (size_t i = 0; i < cameras.size(); ++i)
            if (cameras[i].get() == otherCameras[j].get()) found = int64_t(i);
        if (found < 0) {
            found = int64_t(cameras.size());
            cameras.push_back(otherCameras[j]);
        }
        cameraMap[j] = uint16_t(found);
    }

    // Both clouds need one index entry per point. Otherwise the merged cloud gets no visibility at
    // all, because an index covering only some of its points could not be matched to them.
    if (int64_t(otherVisibilityIndex.size()) == n && int64_t(visibilityIndex.size()) == n0) {
        const bool hadUnknown = !visibility.empty() && visibility.back().size() == 1 &&
                                visibility.back().front() == kUnknownCamera;
        if (hadUnknown) visibility.pop_back();
        const uint32_t c = uint32_t(visibility.size());
        // Camera numbers are translated to positions in the merged list. The unknown marker is not
        // a position and passes through unchanged.
        for (const auto& list : otherVisibility) {
            std::vector<uint16_t> mapped;
            for (uint16_t entry : list)
                mapped.push_back(entry == kUnknownCamera || entry >= cameraMap.size()
                                     ? entry
                                     : cameraMap[entry]);
            visibility.push_back(mapped);
        }
        for (uint32_t entry : otherVisibilityIndex) visibilityIndex.push_back(c + entry);
        if (hadUnknown) addUnknownVisibility();
    } else {
        visibilityIndex.clear();
        visibility.clear();
    }

    // Resizing keeps the existing columns but leaves the new ones without values, so the loop has
    // to fill all m of them.
    densePoints.conservativeResize(3, m0 + m);
    for (int64_t j = 0; j < m; ++j) densePoints.col(m0 + j) = r * otherDensePoints.col(j) + t;
    const int64_t denseColoursBefore = denseColours.cols();
    denseColours.conservativeResize(3, denseColoursBefore + m);
    denseColours.rightCols(m).setConstant(255);
    const int64_t givenDense =
        otherDenseColours.rows() == 3 ? std::min(m, int64_t(otherDenseColours.cols())) : 0;
    denseColours.middleCols(denseColoursBefore, givenDense) =
        otherDenseColours.leftCols(givenDense);

    if (int64_t(otherDenseParents.size()) == m) {
        // Extending with zeros first also covers a cloud whose own parent list was shorter than
        // its dense points.
        denseParents.resize(size_t(m0 + m), 0);
        // With 1000 main points already present, parent 7 of the other cloud becomes 1007.
        if (m0 + m > 0 && n0 + n > 0)
            for (int64_t j = 0; j < m; ++j)
                denseParents[size_t(m0 + j)] = uint32_t(n0) + otherDenseParents[size_t(j)];
    } else {
        // The other cloud's parents do not match its dense points, so parents are searched for the
        // new points only.
        computeDenseParents(true);
    }
    // Both steps work on the whole cloud, so a series of merges does them once at the end. Until
    // then the dense order and the spacing do not reflect the appended points.
    if (last) {
        reindex();
        computePointSpacing();
    }
}

}  // namespace TolvOmbrin
