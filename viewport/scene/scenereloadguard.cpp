/*
 * Construction empties every scene and destruction refreshes them; a failed refresh becomes one
 * log line, and the second try swallows an exception from logging itself, since nothing may
 * escape.
 */
#include "viewport/scene/scenereloadguard.h"

#include "tolvcore/utils/log.h"
#include "viewport/scene/scene.h"

#include <exception>
#include <string>

SceneReloadGuard::SceneReloadGuard() {
    reloadAllScenes();
}

SceneReloadGuard::~SceneReloadGuard() {
    std::string failure;
    try {
        refreshAllScenes();
        return;
    } catch (const std::exception& e) {
        failure = std::string("Exception occurred: ") + e.what() + ".";
    } catch (...) {
        failure = "Unhandled exception occurred.";
    }
    try {
        TOLV_LOG(1, failure);
    } catch (...) {
    }
}
