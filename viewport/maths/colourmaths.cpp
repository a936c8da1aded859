/*
 * Unpacks a 32-bit colour by shifts and masks: 0x80FF0000 becomes red 1, alpha 128/255.
 */
#include "viewport/maths/colourmaths.h"

Ogre::ColourValue argbToColour(uint32_t argb) {
    return Ogre::ColourValue(float((argb >> 16) & 0xFF) / 255.0f,
                             float((argb >> 8) & 0xFF) / 255.0f, float(argb & 0xFF) / 255.0f,
                             float(argb >> 24) / 255.0f);
}
