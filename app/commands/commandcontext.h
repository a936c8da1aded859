#pragma once

#include <QString>

class WorkspaceDocument;

// What every undo command shares: the Application's document and translated texts.
namespace CommandContext {

// The Application's project document. Throws std::logic_error when there is none.
WorkspaceDocument& document();

// Text in the translation context of QCoreApplication.
QString tr(const char* text);

}  // namespace CommandContext
