#pragma once

#include "app/application/application.h"

class WorkspaceDocument;
class QUndoStack;

// The one Application of the test process, made on first use with a fresh document and
// undo stack; resetTestDocument() replaces both for a test that needs a clean project.
Application& testApplication();
WorkspaceDocument& resetTestDocument();
