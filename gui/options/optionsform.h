#pragma once

#include "app/settings/settings.h"

#include <QString>

#include <string>

class QComboBox;
class QGridLayout;
class QWidget;

// Pieces shared by the tabs of the options dialog. GUI thread only.

// The application's settings store, which every control of the options writes at once.
Settings& optionsSettings();

// Stores one option and writes the store to its file, so that a change outlives a crash or
// a killed session, not only a normal exit.
template <typename Value>
void writeOption(const std::string& category, const std::string& key, Value value) {
    Settings& settings = optionsSettings();
    settings.set(category, key, value);
    settings.save();
}

// Lays a tab out as a two-column form that scrolls: the tab's vertical box holds a resizable
// scroll area, whose widget holds the returned grid with a stretch below it.
QGridLayout* createOptionsForm(QWidget* tab);

// Adds a section title spanning both columns of the form at the row.
void addOptionsSection(QGridLayout* form, int row, const QString& title);

// The first item whose data, read as text, equals `text` exactly (letter case counts); -1
// when none does, which leaves a combo box without a current item.
int findItemDataText(const QComboBox* combo, const QString& text);

// Makes the embedded pictures of the options (dialog, tool menu and GPU cards) available.
void registerOptionsResources();
