#pragma once

#include <QObject>
#include <QStringList>

// Lets a widget take files and folders dropped from the system: install it as the widget's
// event filter and switch the widget's drops on. Reports the dropped files whose suffix is
// accepted, folders searched recursively when asked.
class FileDropFilter : public QObject {
    Q_OBJECT

public:
    explicit FileDropFilter(QObject* parent = nullptr);

    QStringList acceptedSuffixes;  // without the dot; compared without regard to case
    bool recurse = false;

    bool eventFilter(QObject* watched, QEvent* event) override;

    // The accepted files of a dropped list of local paths, in order.
    QStringList filterPaths(QStringList paths) const;

signals:
    void filesDropped(const QStringList& files);
};
