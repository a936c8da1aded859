#pragma once

#include <OGRE/OgreColourValue.h>

#include <cstdint>

// An ARGB colour (alpha bits 24-31, red 16-23, green 8-15, blue 0-7) as Ogre's four floats.
Ogre::ColourValue argbToColour(uint32_t argb);

// A colour byte as a float from 0 to 1.
inline float byteToUnit(uint8_t value) {
    return float(value) / 255.0f;
}
