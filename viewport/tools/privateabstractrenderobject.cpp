/*
 * Keeps a tool object's name and turns a visibility change into a signal; showing or hiding the
 * Ogre objects is left to subclasses.
 */
#include "viewport/tools/privateabstractrenderobject.h"

namespace Private {

AbstractRenderObject::AbstractRenderObject(const std::string& name)
    : QObject(nullptr), mName(name) {}

AbstractRenderObject::~AbstractRenderObject() = default;

void AbstractRenderObject::setName(const std::string& newName) {
    if (&newName != &mName) mName = newName;
}

void AbstractRenderObject::setVisible(bool visible) {
    emit visibilityChanged(visible);
}

}  // namespace Private
