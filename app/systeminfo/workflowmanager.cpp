/*
 * Creates the workflow on request, at most once, and leaves its deletion to Qt's parent-child
 * ownership.
 */
#include "app/systeminfo/workflowmanager.h"

#include "app/systeminfo/systeminfoworkflow.h"

WorkflowManager::WorkflowManager() : QObject(nullptr) {}

WorkflowManager::~WorkflowManager() = default;

void WorkflowManager::createSystemInfoWorkflow() {
    if (!m_systemInfoWorkflow) m_systemInfoWorkflow = new SystemInfoWorkflow(this);
}
