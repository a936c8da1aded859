#pragma once

#include <QAbstractItemModel>
#include <QVariant>

#include <unordered_map>
#include <vector>

namespace TolvOmbrin {
class Scan;
class ScansGroup;
}  // namespace TolvOmbrin

// The project's groups and their scans as a two-level item model: top-level row i is
// document group i, row j under it scan j of that group. Every call reads the Application's
// document afresh; the model's own state is only the kind (group or scan) of every item
// address it hands out. Column 0 shows names, column 1 is left to subclasses, column 2 the
// conversion state. Role Qt::UserRole holds the item's address as an unsigned 64-bit
// integer. Renaming a group pushes an undo command; every other change arrives as a
// document signal once connectToDocument() has been called. GUI thread only.
class GroupsTreeModel : public QAbstractItemModel {
    Q_OBJECT

public:
    enum ItemKind : int { GROUP = 0, SCAN = 1 };

    explicit GroupsTreeModel(QObject* parent = nullptr);
    ~GroupsTreeModel() override;

    // Follows the document's insertions, removals, renames and path and index changes.
    void connectToDocument();

    QModelIndex index(int row, int column,
                      const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& index) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // The kind of a valid index's item; std::out_of_range for an address the model never
    // handed out.
    ItemKind itemKind(const QModelIndex& index) const;
    ItemKind itemKind(const void* address) const;
    static TolvOmbrin::ScansGroup* groupAt(const QModelIndex& index);
    static TolvOmbrin::Scan* scanAt(const QModelIndex& index);
    // The item address stored under Qt::UserRole (null when it cannot be read).
    static void* addressOf(const QVariant& value);

    // "%1 (Scan #%2)": the complete base name of the scan's file and its number.
    static QString scanLabel(const TolvOmbrin::Scan& scan);

public slots:
    void onGroupAboutToBeInserted(int index);
    void onGroupInserted(int index, const TolvOmbrin::ScansGroup* group);
    void onGroupAboutToBeRemoved(int index, const TolvOmbrin::ScansGroup* group);
    void onGroupRemoved(int index);
    void onGroupNameChanged(int index, QString name);
    void onScanAboutToBeInserted(int groupIndex, int scanIndex);
    void onScanInserted(int groupIndex, int scanIndex, const TolvOmbrin::Scan* scan);
    void onScanAboutToBeRemoved(int groupIndex, int scanIndex, const TolvOmbrin::Scan* scan);
    void onScanRemoved(int groupIndex, int scanIndex);
    void onScanFilePathChanged(int groupIndex, int scanIndex, QString filePath);
    void onScanIndexChanged(int groupIndex, int scanIndex, int index);

protected:
    virtual QVariant scanDecoration(const TolvOmbrin::Scan* scan, int column) const;
    virtual QVariant groupDecoration(const TolvOmbrin::ScansGroup* group, int column) const;
    virtual bool setScanDecoration(const TolvOmbrin::Scan* scan, int column, const QVariant& value);
    virtual bool setGroupDecoration(const TolvOmbrin::ScansGroup* group, int column,
                                    const QVariant& value);
    virtual QVariant scanCheckState(const TolvOmbrin::Scan* scan, int column) const;
    virtual QVariant groupCheckState(const TolvOmbrin::ScansGroup* group, int column) const;
    virtual bool setScanCheckState(const TolvOmbrin::Scan* scan, int column, const QVariant& value);
    virtual bool setGroupCheckState(const TolvOmbrin::ScansGroup* group, int column,
                                    const QVariant& value);
    virtual bool isItemEnabled(const QModelIndex& index) const;
    virtual bool isItemCheckable(const QModelIndex& index) const;

    // The cell of a scan in a column (the scan's row under its group's row).
    QModelIndex scanCell(int groupIndex, int scanIndex, int column) const;

private:
    void forgetLeavingItems();
    // The row of a group of the document; -1 when no row holds it.
    int groupRow(const TolvOmbrin::ScansGroup* group) const;

    std::unordered_map<const void*, ItemKind> itemKinds;
    // The rows of the groups, for parent(): kept as groups are appended and the last one is
    // removed (a load, a clear), made afresh on the next use after any other change.
    mutable std::unordered_map<const TolvOmbrin::ScansGroup*, int> groupRows;
    mutable bool groupRowsValid = true;
    // Items whose rows are being removed: views still ask about them until the removal ends.
    std::vector<const void*> leavingItems;
};
