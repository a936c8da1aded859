#pragma once

#include "app/systeminfo/systeminfo.h"

#include <QObject>
#include <QString>

#include <memory>

class CpuSampler;
class QTimer;

// Watches the machine: takes snapshots of CPU, memory, disk and GPU load on request and
// writes a SysInfo line into the log at the interval of the "System" settings. Lives on the
// GUI thread.
class SystemInfoWorkflow : public QObject {
    Q_OBJECT

public:
    enum Unit { Megabytes = 0, Gigabytes = 1 };

    explicit SystemInfoWorkflow(QObject* parent = nullptr);
    ~SystemInfoWorkflow() override;

    // A snapshot, collected on a task thread while the caller waits; an exception of the
    // collection reaches the caller. Also measures the CPU load since the previous call.
    SystemInfo collectSystemInfo();

    // The SysInfo log line of a snapshot (without the line feed).
    static QString logLine(const SystemInfo& info, Unit unit);
    // The timer interval for a requested one: 1 to 999 ms become 2000 ms.
    static int effectiveInterval(int milliseconds);

    bool isLogEnabled() const;
    int logInterval() const;
    Unit logUnit() const { return unit; }

public slots:
    void setLogEnabled(bool enabled);
    void setLogInterval(int milliseconds);
    void setLogUnit(SystemInfoWorkflow::Unit unit);
    void onUpdateTimerTimeout();

private:
    std::shared_ptr<CpuSampler> sampler;  // used by one collection at a time
    Unit unit = Megabytes;
    QTimer* updateTimer = nullptr;  // child
};
