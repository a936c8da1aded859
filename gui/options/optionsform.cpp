/*
 * Gives the option tabs their common ground: the settings store, a scrolling two-column form and
 * the lookup of combo box items by their data.
 */
#include "gui/options/optionsform.h"

#include "app/application/application.h"
#include "app/settings/settings.h"
#include "gui/widgets/sharedwidgets.h"

#include <QComboBox>
#include <QGridLayout>
#include <QScrollArea>
#include <QVBoxLayout>

#include <stdexcept>

// Stays outside any namespace, which Q_INIT_RESOURCE requires.
static void initOptionsResources() {
    Q_INIT_RESOURCE(optionsicons);
}

// Throws instead of returning null, so a tab built before the Application has settings fails at
// once.
Settings& optionsSettings() {
    Application* app = Application::instance();
    if (!app || !app->settings()) throw std::logic_error("the options need the settings store");
    return *app->settings();
}

QGridLayout* createOptionsForm(QWidget* tab) {
    auto* scrollArea = new QScrollArea(tab);
    scrollArea->setWidgetResizable(true);
    auto* content = new QWidget(scrollArea);
    auto* contentLayout = new QVBoxLayout(content);
    auto* form = new QGridLayout();
    contentLayout->addLayout(form);
    contentLayout->addStretch();
    // Comes after the content has its layout; QScrollArea needs that order to show the content.
    scrollArea->setWidget(content);
    auto* tabLayout = new QVBoxLayout(tab);
    tabLayout->addWidget(scrollArea);
    return form;
}

void addOptionsSection(QGridLayout* form, int row, const QString& title) {
    form->addWidget(createSectionTitle(title, form->parentWidget()), row, 0, 1, 2);
}

// Items without data are skipped, so they cannot match an empty text.
int findItemDataText(const QComboBox* combo, const QString& text) {
    for (int i = 0; i < combo->count(); ++i)
        if (!combo->itemData(i).isNull() && combo->itemData(i).toString() == text) return i;
    return -1;
}

// The static initialiser runs once, however many callers there are.
void registerOptionsResources() {
    static const bool registered = [] {
        initOptionsResources();
        return true;
    }();
    (void)registered;
}
