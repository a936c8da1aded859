/*
 * Supplies the default failure report for scenes that do not override it.
 */
#include "app/jobs/blockablescene.h"

#include "tolvcore/utils/log.h"

BlockableScene::~BlockableScene() = default;

void BlockableScene::refreshFailed(const std::string& message) {
    TOLV_LOG(2, "Updating the rendering of the scene failed: " << message);
}
