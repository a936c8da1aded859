#pragma once

#include "app/application/application.h"

// The one Application of the GUI tests, with an in-memory settings store, a fresh document
// and undo stack; resetGuiTestApplication() replaces all three for a test.
Application& guiTestApplication();
void resetGuiTestApplication();
