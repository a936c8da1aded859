#pragma once

#include <QObject>

class SystemInfoWorkflow;

// Owner of the background workflows; made by the Application at start-up, deleted last.
class WorkflowManager : public QObject {
    Q_OBJECT

public:
    WorkflowManager();
    ~WorkflowManager() override;

    SystemInfoWorkflow* systemInfoWorkflow() const { return m_systemInfoWorkflow; }
    // Makes the system-information workflow (a child); once.
    void createSystemInfoWorkflow();

signals:
    void initialized();

private:
    SystemInfoWorkflow* m_systemInfoWorkflow = nullptr;  // child
};
