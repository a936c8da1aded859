#pragma once

#include <cstdint>

namespace TolvCore {
class Settings;
}

// The settings of one scan's conversion (category "Workspace").
struct ConversionSettings {
    // "DecimatedPointCloudMaxVertices": most main points of the native cloud; the rest
    // become dense points.
    int32_t decimatedPointCloudMaxVertices = 100000;
    // "SyntheticBubbleViewMinWidth": smallest width in pixels of a synthetic bubble view.
    int32_t syntheticBubbleViewMinWidth = 2000;

    // The values of the store; the defaults above without one.
    static ConversionSettings fromSettings(TolvCore::Settings* settings);
};
