#pragma once

#include "app/progress/progresswindowhost.h"
#include "platform/desktop/chatpresence.h"
#include "platform/desktop/taskbarprogress.h"
#include "tests/support/memorysettings.h"

#include <QDialog>
#include <QLabel>
#include <QMainWindow>
#include <QStringList>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

// A timed confirmation as the progress window uses it: ask() and confirmed().
class TestConfirmation : public QDialog {
    Q_OBJECT
public:
    int asked = 0;
public slots:
    void ask() { ++asked; }
signals:
    void confirmed();
};

// The progress window's host for tests: a plain main window, a memory settings store, label
// widgets as side views and plain dialogs as tool dialogs.
class ProgressTestHost : public ProgressWindowHost {
public:
    ProgressTestHost() { settingsStore.set("Application", "DiscordIntegrationEnabled", false); }
    QWidget* mainWindow() override { return &window; }
    TolvCore::Settings* settings() override { return &settingsStore; }
    QWidget* createLogView() override { return new QLabel(QStringLiteral("log")); }
    QWidget* createSystemInfoView() override { return new QLabel(QStringLiteral("sysinfo")); }
    QDialog* createToolDialog(QWidget* content) override {
        auto* dialog = new QDialog;
        content->setParent(dialog);
        return dialog;
    }
    QDialog* createConfirmation(const QString&, int) override {
        confirmationDialog = new TestConfirmation;
        return confirmationDialog;
    }

    QMainWindow window;
    TolvTest::MemorySettings settingsStore;
    TestConfirmation* confirmationDialog = nullptr;  // owned by the progress window
};

// Records every task-bar call as text.
class RecordingTaskbar : public TaskbarProgress {
public:
    explicit RecordingTaskbar(QStringList* calls) : m_calls(calls) {}
    void setVisible(bool v) override { *m_calls << QStringLiteral("visible %1").arg(v); }
    void setPaused(bool p) override { *m_calls << QStringLiteral("paused %1").arg(p); }
    void setRange(int a, int b) override { *m_calls << QStringLiteral("range %1 %2").arg(a).arg(b); }
    void setValue(int v) override { *m_calls << QStringLiteral("value %1").arg(v); }

private:
    QStringList* m_calls;
};

// Records every presence call; any thread.
class RecordingPresence : public ChatPresence {
public:
    struct Log {
        std::mutex mutex;
        std::vector<std::string> calls;
    };
    explicit RecordingPresence(std::shared_ptr<Log> log) : m_log(std::move(log)) {}
    void initialize(const std::string& id) override { add("initialize " + id); }
    void updatePresence(const PresenceActivity& a) override {
        add("update " + a.state + "|" + a.details + "|" + a.largeImageKey + "|" + a.smallImageKey);
    }
    void shutdown() override { add("shutdown"); }

private:
    void add(const std::string& s) {
        std::lock_guard<std::mutex> lock(m_log->mutex);
        m_log->calls.push_back(s);
    }
    std::shared_ptr<Log> m_log;
};
