#pragma once

#include "app/application/application.h"

// The parts the program's start-up takes from the GUI layers: the main window, the progress
// window, the 3D engine (under X only) and the drawing of every render window.
Application::StartupParts shellStartupParts();
