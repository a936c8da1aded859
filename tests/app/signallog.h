#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <vector>

class WorkspaceDocument;

// Records every signal of a document, in emission order, as "name(arg, ...)" with indexes,
// roles and plain values written out; pointers and matrices are written as "*".
class SignalLog {
public:
    explicit SignalLog(WorkspaceDocument& document);
    ~SignalLog();

    QStringList entries;
    void clear() { entries.clear(); }

private:
    std::vector<QMetaObject::Connection> connections_;
};
