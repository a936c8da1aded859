// libFuzzer entry for the native point-cloud file (".kcl"): the input is loaded from memory
// under several point budgets and peeked at. Every load must give false or clouds whose
// dense points all name a main point of their own cloud.
//
// Built with TOLV_FUZZ_KCL_SEEDS, the same source writes seed files (one cloud, two clouds
// with a mesh and a textured mesh, the old format) into the folder given as argument.

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "tolvcore/objectsystems/functionlist.h"
#include "tolvcore/objectsystems/outstream.h"
#include "tolvmvs/src/tolvombrin/container/ombrincontainer.h"

namespace {

using TolvOmbrin::OmbrinContainer;
using TolvOmbrin::StereoPointCloud;

// A broken rule calls abort, which libFuzzer reports as a crash together with the input. Each
// dense column needs one colour and one parent, and parents count from 0: with 20 main points the
// highest allowed is 19, and with none the first dense point already aborts.
void checkConsistent(const OmbrinContainer& container) {
    for (const auto& cloud : container.stereoPointClouds) {
        if (!cloud) continue;
        const int64_t n = cloud->points.cols(), m = cloud->densePoints.cols();
        if (cloud->denseColours.cols() != m || int64_t(cloud->denseParents.size()) != m) std::abort();
        for (uint32_t parent : cloud->denseParents)
            if (int64_t(parent) >= n) std::abort();
    }
}

}  // namespace

#ifndef TOLV_FUZZ_KCL_SEEDS

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Runs once, before the first input; the seed writer makes the same call before it builds a
    // container.
    TolvCore::initList().runAll();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    // 25 lies between the 20 main points and the 60 points in all of the one.kcl seed, so that
    // budget ends among its dense points.
    for (int budget : {2147483647, 25, 0}) {
        // Reading uses up the stream and fills the container, so each budget starts with fresh
        // ones.
        std::istringstream in(bytes);
        OmbrinContainer container;
        // A load that gives false is an accepted outcome; what it left in the container is not
        // looked at.
        if (container.load(in, budget)) checkConsistent(container);
    }
    std::istringstream in(bytes);
    TolvOmbrin::OmbrinContainerHeader header;
    std::vector<TolvOmbrin::OmbrinContainerEntry> entries;
    OmbrinContainer::peek(in, header, entries);
    return 0;
}

#else

#include <fstream>

namespace {

// Parents are dealt out in turn by i % n: with n 10 and m 30, each main point gets three dense
// ones. n must be above 0 when m is, since a remainder by 0 is undefined; with m 0 the loop does
// not run.
StereoPointCloud* cloudOf(const std::string& name, int n, int m) {
    auto* cloud = new StereoPointCloud;
    cloud->name = name;
    cloud->points = Eigen::MatrixXf::Random(3, n) * 100.0f;
    cloud->normals = Eigen::MatrixXf::Zero(3, n);
    cloud->colours = StereoPointCloud::ColourMatrix::Constant(3, n, 9);
    cloud->densePoints = Eigen::MatrixXf::Random(3, m);
    cloud->denseColours = StereoPointCloud::ColourMatrix::Constant(3, m, 3);
    for (int i = 0; i < m; ++i) cloud->denseParents.push_back(uint32_t(i % n));
    cloud->pointSpacing = 1.0;
    return cloud;
}

void write(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 1;
    TolvCore::initList().runAll();
    const std::string folder = argv[1];
    {
        OmbrinContainer c;
        c.addStereoPointCloud(cloudOf("scan", 20, 40));
        std::ostringstream out;
        c.save(out);
        write(folder + "/one.kcl", out.str());
    }
    {
        OmbrinContainer c;
        c.addStereoPointCloud(cloudOf("a", 10, 30));
        // Repeats the first cloud's name and has no dense points, so the seed covers a duplicate
        // name and empty dense arrays.
        c.addStereoPointCloud(cloudOf("a", 5, 0));
        TolvCore::SmartPointer<TolvOmbrin::StereoMesh> mesh(new TolvOmbrin::StereoMesh);
        mesh->vertices = Eigen::MatrixXf::Random(3, 4);
        mesh->colours = TolvOmbrin::StereoMesh::ColourMatrix::Zero(3, 4);
        c.stereoMeshes.push_back(mesh);
        TolvCore::SmartPointer<TolvOmbrin::StereoTexturedMesh> textured(
            new TolvOmbrin::StereoTexturedMesh);
        textured->hasTextures = true;
        textured->textures.resize(1);
        c.stereoTexturedMeshes.push_back(textured);
        std::ostringstream out;
        c.save(out);
        write(folder + "/two.kcl", out.str());
    }
    {
        OmbrinContainer c;
        c.addStereoPointCloud(cloudOf("old", 8, 0));
        std::ostringstream out;
        TolvCore::OutStream stream("seed");
        // The stream is given a plain pointer to the local container, which is declared first and
        // so outlives it.
        stream.topLevelObjects.push_back(&c);
        stream.save(out, "Tolvek_0458");
        write(folder + "/old.kcl", out.str());
    }
    return 0;
}

#endif
