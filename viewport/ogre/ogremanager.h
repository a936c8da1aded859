#pragma once

#include <OGRE/OgreLog.h>

#include <string>
#include <vector>

class QWidget;
class Scene;

namespace Ogre {
class RenderWindow;
class Root;
}  // namespace Ogre

// The one owner of the Ogre engine in the process: makes the root with the OpenGL render
// system, turns Ogre's log into lines of the program log, owns every Scene, and makes the
// render windows that draw into Qt widgets. GUI thread only.
class OgreManager : public Ogre::LogListener {
public:
    // Needs an X display. Ends the program with "Could not create rendering system" when
    // the OpenGL render system cannot be loaded. A second manager in one process takes
    // over the root of the first (Ogre has one root per process, never deleted).
    OgreManager();
    ~OgreManager() override;
    OgreManager(const OgreManager&) = delete;
    OgreManager& operator=(const OgreManager&) = delete;

    Ogre::Root* root() const { return mRoot; }

    // A copy: callers may add or destroy scenes while they walk it.
    std::vector<Scene*> scenes() const { return mScenes; }
    // Takes ownership of a scene made on root().
    void addScene(Scene* scene);
    // The first scene whose scene manager has the name, or null.
    Scene* findScene(const std::string& name) const;
    // Deletes every scene of that name; the others keep their order.
    void destroyScene(const std::string& name);

    // Loads the material folder "./LumarinMaterials/" once and sets the starting values of
    // the shared materials. Call after the first render window exists.
    static void createMaterials();

    // A render window drawn into the widget's native window, named after its object name.
    Ogre::RenderWindow* createRenderWindow(QWidget* widget);
    // Destroys the widget's render window unless it is the primary (first) window.
    void destroyRenderWindow(QWidget* widget);

    // The running manager (the last one constructed and not yet destroyed), or null.
    static OgreManager* instance();

    void messageLogged(const std::string& message, Ogre::LogMessageLevel level, bool maskDebug,
                       const std::string& logName, bool& skipThisMessage) override;

private:
    Ogre::Root* mRoot = nullptr;  // lives until the process ends
    Ogre::Log* mLog = nullptr;    // the log this manager listens to
    std::vector<Scene*> mScenes;  // owned, in the order added
};

// Render-window parameters for a widget's native window: it becomes the parent of a window
// of Ogre's own, which has a depth buffer (Qt's window has none).
std::vector<std::pair<std::string, std::string>> renderWindowParameters(
    unsigned long long windowId);
