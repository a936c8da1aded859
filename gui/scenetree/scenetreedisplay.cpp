/*
 * Holds the out-of-line definition of the display interface's virtual destructor.
 */
#include "gui/scenetree/scenetreedisplay.h"

SceneTreeDisplay::~SceneTreeDisplay() = default;
