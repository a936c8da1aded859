/*
 * Holds the one process-wide factory pointer, null until installed, in an atomic so that threads
 * can read it concurrently.
 */
#include "tolvdax/camera/cameraundistortion.h"

#include <atomic>

namespace TolvDax {

namespace {
std::atomic<CameraUndistortionFactory> theFactory{nullptr};
}  // namespace

void setCameraUndistortionFactory(CameraUndistortionFactory factory) {
    theFactory.store(factory);
}

CameraUndistortionFactory cameraUndistortionFactory() {
    return theFactory.load();
}

}  // namespace TolvDax
