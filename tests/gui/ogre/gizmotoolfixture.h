/*
 * Puts a transform gizmo view on an Ogre test scene and gives the Application a fresh undo stack,
 * document and settings for each test. The base set-up runs first because the world and scene come
 * from it; then the three project groups each get a scene node. Teardown swaps in an empty stack
 * and document before the base goes down. Without a world both steps skip their own part, so
 * derived tests have to check it too. The static helpers build expected matrices and read back
 * shader values.
 */
#pragma once

#include "app/application/application.h"
#include "app/settings/settings.h"
#include "app/workspace/operation.h"
#include "app/workspace/workspacedocument.h"
#include "tests/gui/alignmentfixtures.h"
#include "tests/viewport/ogre/renderwidgetfixture.h"
#include "viewport/widgets/transformtoolsrenderwidget.h"

#include <Eigen/Geometry>
#include <OGRE/OgrePass.h>
#include <OGRE/OgreTechnique.h>

#include <QUndoStack>

namespace TolvTest {

// A gizmo view on the test's scene and a fresh project in the Application: the groups of
// the alignment tests ("Fixed", "Moving", "Other"), each with its node in the scene.
class GizmoToolTest : public RenderWidgetTestBase<TransformToolsRenderWidget> {
protected:
    void SetUp() override {
        RenderWidgetTestBase::SetUp();
        if (!world) return;
        Application* app = Application::instance();
        app->setUndoStack(new QUndoStack);
        app->setWorkspaceDocument(new WorkspaceDocument);
        app->setSettings(new Settings(false, true));
        // Read back after the replacements are installed, so both pointers name this test's
        // objects.
        document = app->workspaceDocument();
        stack = app->undoStack();
        document->setAccuracy(0.001);
        document->setUnitOfMeasurement("m");
        project = makeAlignmentProject();
        for (const auto& g : {project.fixed, project.moving, project.other})
            scene->createGroupNode(g.get());
    }
    void TearDown() override {
        if (world) {
            Application* app = Application::instance();
            app->setUndoStack(new QUndoStack);
            app->setWorkspaceDocument(new WorkspaceDocument);
        }
        RenderWidgetTestBase::TearDown();
    }

    TolvOmbrin::Scan* scan(const std::shared_ptr<TolvOmbrin::ScansGroup>& g, int i) const {
        return project.scan(g, i);
    }
    static Eigen::Matrix4d translation(const Eigen::Vector3d& t) {
        Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
        m.block<3, 1>(0, 3) = t;
        return m;
    }
    static Eigen::Matrix4d rotationAbout(const Eigen::Vector3d& pivot, const Eigen::Vector3d& axis,
                                         double degrees) {
        Eigen::Matrix4d r = Eigen::Matrix4d::Identity();
        r.topLeftCorner<3, 3>() =
            Eigen::AngleAxisd(degrees * M_PI / 180.0, axis.normalized()).toRotationMatrix();
        // Read from the right: the pivot goes to the origin, the turn is made, the pivot goes
        // back. With pivot (10, 20, 0) and 90 degrees about z, the point (0, 0, 0) becomes (-10,
        // -20, 0), then (20, -10, 0), then (30, 10, 0).
        return translation(pivot) * r * translation(-pivot);
    }
    // A clipping constant ("bbCenter", "bbSize", ...) of the object's clipped uniform material.
    static Ogre::Vector3 clippingConstant(ScanRenderObject* o, const char* name) {
        auto params = o->materialCopy(3)->getTechnique(0)->getPass(0)->getVertexProgramParameters();
        // The physical index is the constant's offset in the float buffer; x, y and z follow one
        // another from there.
        const float* v = params->getFloatPointer(params->getConstantDefinition(name).physicalIndex);
        return Ogre::Vector3(v[0], v[1], v[2]);
    }
    const AlignmentOperation* lastAlignment() const {
        if (document->operationCount() == 0) return nullptr;
        // The cast is unchecked, so the newest operation must be known to be an alignment.
        return static_cast<const AlignmentOperation*>(
            document->operation(document->operationCount() - 1).get());
    }

    WorkspaceDocument* document = nullptr;
    QUndoStack* stack = nullptr;
    AlignmentProject project;
};

}  // namespace TolvTest
