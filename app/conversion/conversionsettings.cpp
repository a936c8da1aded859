/*
 * Reads the two conversion limits from the settings store into a plain value, so a conversion can
 * use them without reaching for the store.
 */
#include "app/conversion/conversionsettings.h"

#include "tolvcore/settings/settings.h"

ConversionSettings ConversionSettings::fromSettings(TolvCore::Settings* settings) {
    ConversionSettings result;
    if (!settings) return result;
    result.decimatedPointCloudMaxVertices =
        settings->getInt("Workspace", "DecimatedPointCloudMaxVertices");
    result.syntheticBubbleViewMinWidth = settings->getInt("Workspace", "SyntheticBubbleViewMinWidth");
    return result;
}
