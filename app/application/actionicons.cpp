/*
 * Registers the embedded pictures with Qt once; the static's initialiser turns later calls into
 * no-ops.
 */
#include "app/application/actionicons.h"

#include <QtGlobal>

static void initActionIconResources() {
    Q_INIT_RESOURCE(actionicons);
}

void registerActionIcons() {
    static const bool registered = [] {
        initActionIconResources();
        return true;
    }();
    (void)registered;
}
