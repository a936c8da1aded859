/*
 * Stores a window's geometry in the settings as text and applies it again, with both directions
 * deriving the same key from the widget's object name.
 */
#include "gui/dialogs/dialoggeometry.h"

#include "app/application/application.h"
#include "app/settings/settings.h"

#include <QByteArray>
#include <QWidget>

namespace {

Settings* settingsStore() {
    Application* app = Application::instance();
    return app ? app->settings() : nullptr;
}

// The object name must be set before saving or restoring, and dialogs sharing a name share an
// entry: "AddFilesDialog" gives "AddFilesDialogGeometry".
std::string geometryKey(const QWidget* dialog) {
    return dialog->objectName().toUtf8().toStdString() + "Geometry";
}

}  // namespace

void saveDialogGeometry(QWidget* dialog) {
    Settings* settings = settingsStore();
    if (!settings) return;
    settings->set("Interface", geometryKey(dialog),
                  dialog->saveGeometry().toBase64().toStdString());
}

void restoreDialogGeometry(QWidget* dialog) {
    Settings* settings = settingsStore();
    if (!settings || !settings->hasStoredValue("Interface", geometryKey(dialog))) return;
    const std::string text = settings->getString("Interface", geometryKey(dialog));
    dialog->restoreGeometry(QByteArray::fromBase64(QByteArray::fromStdString(text)));
}
