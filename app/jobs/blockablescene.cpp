#include "app/jobs/blockablescene.h"

BlockableScene::~BlockableScene() = default;
