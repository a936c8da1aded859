#!/usr/bin/python3
"""Anchor for BM_MultiICPAfterWizardTenStations (bench_automerge): Open3D's multiway
registration of the same stations from the same start.

bench_automerge writes what Multi-ICP starts from when TOLV_BENCH_EXPORT names a folder
(station<n>.bin with x y z nx ny nz doubles per point in the station's own frame; site.txt
with each station's start and true poses and the pairings). This script registers them as
Open3D's multiway registration tutorial does: per pairing a point-to-plane ICP (coarse at 15
voxels, fine at 1.5 voxels) started from the start poses, a pose graph (consecutive stations
as certain edges, the others as uncertain loop closures), and Levenberg-Marquardt global
optimisation with station 1 as the reference. It prints the wall time (from the loaded points
to the optimised poses) and the worst and median error of each station against the truth,
relative to station 1, as the benchmark reports Multi-ICP's.

    OMP_NUM_THREADS=8 /usr/bin/python3 bench/multiway_registration.py FOLDER [VOXEL_M ...]

Debian: apt-get install python3-open3d (for the system interpreter, /usr/bin/python3).
"""

import sys
import time

import numpy as np
import open3d as o3d


def read_site(folder):
    stations, pairs = [], []
    with open(f"{folder}/site.txt") as f:
        for line in f:
            words = line.split()
            if words[0] == "station":
                values = np.array([float(w) for w in words[3:]])
                stations.append((words[2], values[:16].reshape(4, 4), values[16:].reshape(4, 4)))
            elif words[0] == "pair":
                pairs.append((int(words[1]) - 1, int(words[2]) - 1))
    return stations, pairs


def load_cloud(path):
    rows = np.fromfile(path, dtype=np.float64).reshape(-1, 6)
    cloud = o3d.geometry.PointCloud(o3d.utility.Vector3dVector(rows[:, :3]))
    if np.any(rows[:, 3:]):
        cloud.normals = o3d.utility.Vector3dVector(rows[:, 3:])
    return cloud


def rotation_degrees(a, b):
    r = a[:3, :3].T @ b[:3, :3]
    return np.degrees(np.arccos(np.clip((np.trace(r) - 1) / 2, -1.0, 1.0)))


def errors(found, truths):
    """Per station 2 ... n: angle (degrees) and offset (m) relative to station 1."""
    angles, offsets = [], []
    reference, true_reference = np.linalg.inv(found[0]), np.linalg.inv(truths[0])
    for pose, truth in zip(found[1:], truths[1:]):
        f, t = reference @ pose, true_reference @ truth
        angles.append(rotation_degrees(f, t))
        offsets.append(np.linalg.norm(f[:3, 3] - t[:3, 3]))
    return np.array(angles), np.array(offsets)


def register(clouds, starts, pairs, voxel):
    coarse, fine = voxel * 15, voxel * 1.5
    down = []
    for cloud in clouds:
        d = cloud.voxel_down_sample(voxel)
        if d.has_normals():
            # The down-sampling averages the normals of a voxel without normalising them: at
            # edges and corners they come out short, which scales the point-to-plane residuals.
            d.normalize_normals()
        else:
            d.estimate_normals(o3d.geometry.KDTreeSearchParamHybrid(radius=voxel * 2, max_nn=30))
        down.append(d)
    # Node poses relative to station 1, which stays put.
    base = np.linalg.inv(starts[0])
    graph = o3d.pipelines.registration.PoseGraph()
    for start in starts:
        graph.nodes.append(o3d.pipelines.registration.PoseGraphNode(base @ start))
    method = o3d.pipelines.registration.TransformationEstimationPointToPlane()
    for moving, fixed in pairs:
        init = np.linalg.inv(starts[fixed]) @ starts[moving]
        first = o3d.pipelines.registration.registration_icp(
            down[moving], down[fixed], coarse, init, method)
        second = o3d.pipelines.registration.registration_icp(
            down[moving], down[fixed], fine, first.transformation, method)
        information = o3d.pipelines.registration.get_information_matrix_from_point_clouds(
            down[moving], down[fixed], fine, second.transformation)
        graph.edges.append(o3d.pipelines.registration.PoseGraphEdge(
            moving, fixed, second.transformation, information,
            uncertain=abs(moving - fixed) != 1))
    option = o3d.pipelines.registration.GlobalOptimizationOption(
        max_correspondence_distance=fine, edge_prune_threshold=0.25, reference_node=0)
    o3d.pipelines.registration.global_optimization(
        graph, o3d.pipelines.registration.GlobalOptimizationLevenbergMarquardt(),
        o3d.pipelines.registration.GlobalOptimizationConvergenceCriteria(), option)
    return [node.pose for node in graph.nodes]


def main():
    folder = sys.argv[1]
    voxels = [float(v) for v in sys.argv[2:]] or [0.05, 0.02]
    o3d.utility.set_verbosity_level(o3d.utility.VerbosityLevel.Error)
    stations, pairs = read_site(folder)
    clouds = [load_cloud(f"{folder}/{name}") for name, _, _ in stations]
    starts = [start for _, start, _ in stations]
    truths = [truth for _, _, truth in stations]
    points = sum(len(c.points) for c in clouds)
    a, o = errors(starts, truths)
    print(f"{len(stations)} stations, {points} points, {len(pairs)} pairings")
    print(f"start: worst {a.max():.4f} deg / {o.max() * 1000:.3f} mm, "
          f"median {np.median(a):.4f} deg / {np.median(o) * 1000:.3f} mm")
    for voxel in voxels:
        begin = time.monotonic()
        found = register(clouds, starts, pairs, voxel)
        seconds = time.monotonic() - begin
        a, o = errors(found, truths)
        print(f"Open3D {o3d.__version__} multiway, voxel {voxel * 100:g} cm: {seconds:.1f} s, "
              f"worst {a.max():.4f} deg / {o.max() * 1000:.3f} mm, "
              f"median {np.median(a):.4f} deg / {np.median(o) * 1000:.3f} mm")


if __name__ == "__main__":
    main()
