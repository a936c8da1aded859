#pragma once

#include "tests/support/logcapture.h"
#include "tolvmvs/src/tolvombrin/stereo/stereopointcloud.h"
#include "viewport/services/viewportservices.h"

#include <Eigen/Core>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <stdexcept>
#include <string>

class OgreManager;
class QWidget;
namespace Ogre {
class RenderWindow;
}

namespace TolvTest {

// Clouds kept in memory by path, standing in for the point-cloud cache; counts the loads.
class MemoryClouds : public ViewportServices {
public:
    TolvCore::SmartPointer<TolvOmbrin::StereoPointCloud> loadPointCloud(const std::string& path,
                                                                        uint32_t n) override {
        ++loads[path];
        if (!failure.empty()) throw std::length_error(failure);
        const auto found = clouds.find(path);
        if (found == clouds.end()) throw std::invalid_argument("invalid file");
        (void)n;
        return found->second;
    }
    bool containsPointCloud(const std::string& path, uint32_t) override {
        return clouds.count(path) > 0;
    }
    uint32_t readPointCount(const std::string& path, int flags) override {
        const auto found = clouds.find(path);
        if (found == clouds.end()) throw std::invalid_argument("invalid file");
        const TolvOmbrin::StereoPointCloud& c = *found->second;
        return uint32_t(c.points.cols()) + ((flags & 2) ? uint32_t(c.densePoints.cols()) : 0u);
    }
    double accuracy() override { return projectAccuracy; }

    std::map<std::string, TolvCore::SmartPointer<TolvOmbrin::StereoPointCloud>> clouds;
    std::map<std::string, int> loads;
    std::string failure;  // when set, every load throws std::length_error with it
    double projectAccuracy = 0.02;
};

// A square sheet of stored points in the cloud's z = 0 plane, side metres wide, centred on
// the origin, in one colour, with normals +z; dense points continue the sheet above it.
TolvOmbrin::StereoPointCloud* makeSheet(uint32_t stored, uint32_t dense, float side,
                                        const Eigen::Vector3i& rgb);

// The process's Ogre engine under Xvfb: the Application with default settings, the manager,
// the primary render window on a 400 x 300 host widget and the materials. Made once.
struct OgreWorld {
    static OgreWorld* get();  // null without an X display
    OgreManager* manager = nullptr;
    QWidget* host = nullptr;
    Ogre::RenderWindow* window = nullptr;
    MemoryClouds clouds;
    LogCapture startLog;  // lines written while the engine started
};

// Renders one frame and reads the window back as 8-bit RGB, row-major from the top.
std::vector<uint8_t> renderAndRead(Ogre::RenderWindow* window, unsigned& width, unsigned& height);

}  // namespace TolvTest

// Skips the test when no X display is there for Ogre.
#define REQUIRE_OGRE(world)                                  \
    TolvTest::OgreWorld* world = TolvTest::OgreWorld::get(); \
    if (!world) GTEST_SKIP() << "no X display (DISPLAY unset): run under xvfb-run to start Ogre"
