/*
 * Gives the base its destructor body; derived destructors do the Ogre cleanup.
 */
#include "viewport/renderobjects/abstractrenderobject.h"

AbstractRenderObject::~AbstractRenderObject() = default;
