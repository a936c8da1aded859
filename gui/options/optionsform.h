#pragma once

#include <QString>

class QComboBox;
class QGridLayout;
class QWidget;
class Settings;

// Pieces shared by the tabs of the options dialog. GUI thread only.

// The application's settings store, which every control of the options writes at once.
Settings& optionsSettings();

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
