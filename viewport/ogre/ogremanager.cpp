/*
 * Brings up Ogre for a Qt program and owns the scenes shown with it. The constructor sets up log,
 * root and OpenGL render system but opens no window; createRenderWindow then embeds one in a
 * widget, and createMaterials loads the material folder and gives the shaders their start values.
 * Ogre expects a first render window before resource groups are initialised, so windows come
 * before materials. Scenes handed to addScene are deleted by destroyScene or by the destructor,
 * and Ogre's log messages are passed on to the program's own log.
 */
#include "viewport/ogre/ogremanager.h"

#include "tolvcore/utils/log.h"
#include "viewport/scene/scene.h"
#include "viewport/services/viewportservices.h"

#include <OGRE/OgreGpuProgramParams.h>
#include <OGRE/OgreLogManager.h>
#include <OGRE/OgreMaterialManager.h>
#include <OGRE/OgrePass.h>
#include <OGRE/OgreRenderSystem.h>
#include <OGRE/OgreRenderWindow.h>
#include <OGRE/OgreResourceGroupManager.h>
#include <OGRE/OgreRoot.h>
#include <OGRE/OgreTechnique.h>

#include <QWidget>
#include <QtGlobal>

#include <algorithm>

namespace {

// The manager constructed last, not owned; null before the first one and after that manager is
// destroyed.
OgreManager* running = nullptr;

// withBox and withUniform must match the constants the material's shaders declare, as
// setNamedConstant throws on an unknown name by default. A missing material is only logged, so the
// others still get their values. A pointSize of 0 keeps the size the material already has.
void setStartValues(const std::string& name, float pointSize, bool withBox, bool withUniform) {
    Ogre::MaterialPtr material = Ogre::MaterialManager::getSingleton().getByName(
        name, Ogre::ResourceGroupManager::AUTODETECT_RESOURCE_GROUP_NAME);
    if (!material) {
        TOLV_LOG(1, "Material " << name << " is missing from the material folder");
        return;
    }
    Ogre::Pass* pass = material->getTechnique(0)->getPass(0);
    if (withBox) {
        const Ogre::GpuProgramParametersSharedPtr vertex = pass->getVertexProgramParameters();
        vertex->setNamedConstant("bbCenter", Ogre::Vector3(0, 0, 0));
        vertex->setNamedConstant("bbSize", Ogre::Vector3(1, 1, 1));
        vertex->setNamedConstant("bbXAxis", Ogre::Vector3(1, 0, 0));
        vertex->setNamedConstant("bbYAxis", Ogre::Vector3(0, 1, 0));
        vertex->setNamedConstant("bbZAxis", Ogre::Vector3(0, 0, 1));
    }
    const Ogre::GpuProgramParametersSharedPtr fragment = pass->getFragmentProgramParameters();
    if (withUniform) fragment->setNamedConstant("uniformColour", Ogre::ColourValue(1, 1, 1, 1));
    fragment->setNamedConstant("highlighted", 0);
    fragment->setNamedConstant("highlightColour", Ogre::ColourValue(1, 1, 1, 1));
    if (pointSize > 0.0f) pass->setPointSize(pointSize);
}

}  // namespace

OgreManager::OgreManager() {
    // The log must exist before the root: Root creates a log manager of its own when it finds
    // none, and its start-up messages would then miss this listener.
    Ogre::LogManager* logs = Ogre::LogManager::getSingletonPtr();
    if (!logs) logs = new Ogre::LogManager();  // lives as long as the root
    // The default log has the empty name; a second manager listens to the same log.
    mLog = logs->getDefaultLog();
    if (!mLog) mLog = logs->createLog("", true, false, false);
    mLog->addListener(this);
    mLog->setDebugOutputEnabled(false);
    mLog->setLogDetail(Ogre::LL_NORMAL);

    mRoot = Ogre::Root::getSingletonPtr();
    if (!mRoot) {
        // With empty names Root reads no plugin or configuration file, so the plugins are loaded
        // by hand below. An existing root is reused as it is, and the destructor does not delete
        // it.
        mRoot = new Ogre::Root("", "", "");
        mRoot->loadPlugin(OGRE_PLUGIN_DIR "/RenderSystem_GL");
        // Writes the PNG screenshots of render windows.
        mRoot->loadPlugin(OGRE_PLUGIN_DIR "/Codec_STBI");
        Ogre::RenderSystem* system = mRoot->getRenderSystemByName("OpenGL Rendering Subsystem");
        // qFatal ends the program, so system is not null below.
        if (!system) qFatal("Could not create rendering system");
        mRoot->setRenderSystem(system);
        // false means no automatic window; each widget gets its own through createRenderWindow.
        mRoot->initialise(false, "OGRE Render Window");
    }
    running = this;
}

OgreManager::~OgreManager() {
    // Comes first, so messages logged while the scenes are deleted no longer reach this object.
    if (mLog) mLog->removeListener(this);
    // A scene's destructor may look at the manager's list (clones): delete from a copy.
    std::vector<Scene*> scenes;
    scenes.swap(mScenes);
    for (Scene* scene : scenes) delete scene;
    // Destroying an older manager leaves the pointer to a newer one alone.
    if (running == this) running = nullptr;
}

OgreManager* OgreManager::instance() {
    return running;
}

// Takes ownership; null is ignored. The same scene must not be added twice, or the destructor
// would delete it twice.
void OgreManager::addScene(Scene* scene) {
    if (scene) mScenes.push_back(scene);
}

Scene* OgreManager::findScene(const std::string& name) const {
    for (Scene* scene : mScenes)
        if (scene->name() == name) return scene;
    return nullptr;
}

// Deletes every scene of that name, whereas findScene returns the first one added.
void OgreManager::destroyScene(const std::string& name) {
    std::vector<Scene*> doomed;
    // A partition rather than std::remove_if, which would leave the tail unspecified while these
    // pointers are still needed for deletion. The scenes that stay keep their order.
    auto keep = std::stable_partition(mScenes.begin(), mScenes.end(),
                                      [&name](Scene* scene) { return scene->name() != name; });
    doomed.assign(keep, mScenes.end());
    // The list is shortened before the deletes, so a scene's destructor that looks at it meets no
    // scene about to go.
    mScenes.erase(keep, mScenes.end());
    for (Scene* scene : doomed) delete scene;
}

// Can be called again: the fallback material and the resource group are made once, while the start
// values are written anew on each call, which also resets box and highlight.
void OgreManager::createMaterials() {
    Ogre::MaterialManager& materials = Ogre::MaterialManager::getSingleton();
    Ogre::ResourceGroupManager& groups = Ogre::ResourceGroupManager::getSingleton();
    if (!materials.resourceExists("Default", Ogre::RGN_DEFAULT)) {
        Ogre::MaterialPtr fallback = materials.create("Default", Ogre::RGN_DEFAULT);
        Ogre::Pass* pass = fallback->getTechnique(0)->getPass(0);
        pass->setLightingEnabled(false);
        pass->setDepthCheckEnabled(true);
        pass->setDepthWriteEnabled(true);
    }
    if (!groups.resourceGroupExists("Materials") ||
        !groups.isResourceGroupInitialised("Materials")) {
        // The location has to be added before the group is initialised, since that is when Ogre
        // parses the material scripts. The path is relative to the working directory.
        groups.addResourceLocation("./LumarinMaterials/", "FileSystem", "Materials", false, true);
        groups.initialiseResourceGroup("Materials");
        groups.loadResourceGroup("Materials");
    }
    ViewportServices& services = ViewportServices::current();
    const float pointSize = float(services.settingDouble("Rendering", "PointCloudPointsSize", 1.0));
    setStartValues("PointCloudDefault", pointSize, false, false);
    setStartValues("PointCloudBBDefault", pointSize, true, false);
    setStartValues("PointCloudUniform", pointSize, false, true);
    setStartValues("PointCloudBBUniform", pointSize, true, true);
    setStartValues("BubbleView", 0.0f, false, false);
    Ogre::MaterialPtr constraint = materials.getByName(
        "ConstraintPoint", Ogre::ResourceGroupManager::AUTODETECT_RESOURCE_GROUP_NAME);
    if (constraint) {
        const float scale =
            float(services.settingDouble("Rendering", "ConstraintPointsScale", 0.01));
        constraint->getTechnique(0)->getPass(0)->getVertexProgramParameters()->setNamedConstant(
            "scale", scale);
    } else {
        TOLV_LOG(1, "Material ConstraintPoint is missing from the material folder");
    }
}

std::vector<std::pair<std::string, std::string>> renderWindowParameters(
    unsigned long long windowId) {
    return {{"parentWindowHandle", std::to_string(windowId)},
            {"colourDepth", "24"},
            {"depthBuffer", "true"},
            {"vsync", "true"}};
}

// The widget's object name becomes the name of the render window, so it must be unique and stay
// unchanged until destroyRenderWindow looks the window up by it.
Ogre::RenderWindow* OgreManager::createRenderWindow(QWidget* widget) {
    Ogre::NameValuePairList parameters;
    // winId makes Qt create the native window if there is none yet; Ogre puts its own window
    // inside it.
    for (const auto& entry : renderWindowParameters((unsigned long long)widget->winId()))
        parameters[entry.first] = entry.second;
    return mRoot->createRenderWindow(widget->objectName().toStdString(),
                                     unsigned(std::max(widget->width(), 1)),
                                     unsigned(std::max(widget->height(), 1)), false, &parameters);
}

void OgreManager::destroyRenderWindow(QWidget* widget) {
    Ogre::RenderTarget* target = mRoot->getRenderTarget(widget->objectName().toStdString());
    if (!target) return;
    Ogre::RenderWindow* window = dynamic_cast<Ogre::RenderWindow*>(target);
    // The primary window stays, because Ogre's main GL context belongs to it.
    if (window && window->isPrimary()) return;
    mRoot->destroyRenderTarget(target);
}

// Called by Ogre for each message of the log this object listens to. Ogre's message level is
// dropped and everything goes out at level 0; the skip flag is left alone, so Ogre's log still
// handles the message itself.
void OgreManager::messageLogged(const std::string& message, Ogre::LogMessageLevel, bool,
                                const std::string&, bool&) {
    TolvCore::Log& log = TolvCore::theLog();
    log.begin(0);
    log << message;
    log << "";
    log.end(true);
}
