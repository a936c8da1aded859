#pragma once

#include <QAbstractTableModel>

// The project's constraints as a read-only table of six columns: colour, whether the fixed
// point lies on a scan, its position, the same for the moving point, and the distance
// between the two points. Reads the Application's document on every call and follows its
// constraint signals.
class ConstraintsTableModel : public QAbstractTableModel {
    Q_OBJECT

public:
    explicit ConstraintsTableModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
};
