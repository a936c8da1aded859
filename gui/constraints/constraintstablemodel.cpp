/*
 * Turns the document's constraints into table cells without keeping a copy: counts, cell contents
 * and headers are worked out from the document at the moment the view asks. The constructor ties
 * the document's signals to the model's own change signals, so an edit made elsewhere reaches the
 * view, which then calls back into data(). Columns 1 and 2 describe the fixed point, 3 and 4 the
 * moving one, and column 5 is derived from both positions. Without a document the model has no
 * rows.
 */
#include "gui/constraints/constraintstablemodel.h"

#include "app/application/application.h"
#include "app/workspace/workspacedocument.h"
#include "gui/constraints/isfinite.h"
#include "gui/scenetree/treeicons.h"

#include <QColor>
#include <QFileInfo>
#include <QFont>
#include <QIcon>

#include <cmath>

namespace {

// Looked up afresh on each call and null when there is no Application, so callers test the result
// before using it.
WorkspaceDocument* document() {
    Application* app = Application::instance();
    return app ? app->workspaceDocument() : nullptr;
}

// Meaningful for columns 1 to 4 only: 1 and 2 give FIXED, 3 and 4 give MOVING. data() deals with
// columns 0 and 5 before it calls this.
RegistrationRole roleOfColumn(int column) {
    return column <= 2 ? RegistrationRole::FIXED : RegistrationRole::MOVING;
}

// Both icons are built on the first call, whichever one is returned; being function statics, they
// can be handed out by reference.
const QIcon& statusIcon(bool placed) {
    // Made once: the table asks for them on every repaint.
    static const QIcon accept = [] {
        TreeIcons::registerIcons();
        return QIcon(QStringLiteral(":/Icons/Accept.png"));
    }();
    static const QIcon reject = [] {
        TreeIcons::registerIcons();
        return QIcon(QStringLiteral(":/Icons/Reject.png"));
    }();
    return placed ? accept : reject;
}

}  // namespace

// The document has to exist by now, because its signals are connected only here.
ConstraintsTableModel::ConstraintsTableModel(QObject* parent) : QAbstractTableModel(parent) {
    WorkspaceDocument* d = document();
    if (!d) return;
    using D = WorkspaceDocument;
    connect(d, &D::constraintInserted, this, [this](int, Constraint*) { emit layoutChanged(); });
    connect(d, &D::constraintRemoved, this, [this](int) { emit layoutChanged(); });
    connect(d, &D::constraintColorChanged, this, [this](int row, uint) {
        const QModelIndex cell = index(row, 0);
        emit dataChanged(cell, cell);
    });
    // A change to either point can alter the distance, so the error cell in column 5 is refreshed
    // along with the edited one.
    const auto changed = [this](int row, int column) {
        const QModelIndex cell = index(row, column);
        emit dataChanged(cell, cell);
        const QModelIndex error = index(row, 5);
        emit dataChanged(error, error);
    };
    connect(d, &D::constraintPointScanChanged, this,
            [changed](int row, RegistrationRole role, TolvOmbrin::Scan*) {
                changed(row, role == RegistrationRole::FIXED ? 1 : 3);
            });
    // For example, a new FIXED position in row 3 refreshes cells (3, 2) and (3, 5).
    connect(d, &D::constraintPointPositionChanged, this,
            [changed](int row, RegistrationRole role, Eigen::Vector3d) {
                changed(row, role == RegistrationRole::FIXED ? 2 : 4);
            });
}

// A valid parent is a cell, and cells of a flat table have no children, hence 0.
int ConstraintsTableModel::rowCount(const QModelIndex& parent) const {
    WorkspaceDocument* d = document();
    return parent.isValid() || !d ? 0 : d->constraintCount();
}

int ConstraintsTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : 6;
}

Qt::ItemFlags ConstraintsTableModel::flags(const QModelIndex&) const {
    return Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemNeverHasChildren;
}

QVariant ConstraintsTableModel::data(const QModelIndex& index, int role) const {
    WorkspaceDocument* d = document();
    // Checked against the live document, since a view may still hold an index to a row that has
    // since gone.
    if (!d || !index.isValid() || index.row() >= rowCount() || index.column() >= columnCount())
        return QVariant();
    const Constraint& c = *d->constraint(index.row());
    const int column = index.column();
    if (role == Qt::TextAlignmentRole)
        return column >= 1 ? QVariant(int(Qt::AlignCenter)) : QVariant();
    if (column == 0)
        return role == Qt::DecorationRole ? QVariant(QColor::fromRgb(QRgb(c.color))) : QVariant();
    if (column == 5) {
        // Points at (0, 0, 0) and (3, 4, 0) give 5, shown as "5.000000". A NaN or infinite
        // coordinate in either point makes the distance non-finite, which reads as "undefined".
        const Eigen::Vector3d& a = c.point(RegistrationRole::FIXED).position;
        const Eigen::Vector3d& b = c.point(RegistrationRole::MOVING).position;
        const double distance = (a - b).norm();
        const bool finite = std::isfinite(distance);
        if (role == Qt::DisplayRole || role == Qt::EditRole)
            return finite ? QString::number(distance, 'f', 6) : tr("undefined");
        // The unrounded number for code that needs the value; it is an invalid QVariant when the
        // distance is undefined.
        if (role == Qt::UserRole) return finite ? QVariant(distance) : QVariant();
        return QVariant();
    }
    const Constraint::Point& p = c.point(roleOfColumn(column));
    if (column == 1 || column == 3) {
        switch (role) {
            case Qt::DecorationRole:
                return statusIcon(p.scan != nullptr);
            case Qt::ToolTipRole:
                if (!p.scan) return tr("undefined");
                return tr("%1 (Scan #%2)")
                    .arg(QFileInfo(QString::fromStdString(p.scan->filePath)).completeBaseName())
                    .arg(p.scan->getIndex());
            case Qt::UserRole:
                // The scan's address as an integer. It does not keep the scan alive, so a reader
                // must not use it after the scan is gone.
                return p.scan ? QVariant::fromValue(qulonglong(uintptr_t(p.scan))) : QVariant();
            default:
                return QVariant();
        }
    }
    const bool finite = isFinite(p.position);
    // A position of 1.5, 2, -3 reads "(1.5;2;-3)"; one non-finite coordinate is enough to make the
    // whole cell "undefined".
    if (role == Qt::DisplayRole || role == Qt::EditRole)
        return finite ? QStringLiteral("(%1;%2;%3)")
                            .arg(p.position.x())
                            .arg(p.position.y())
                            .arg(p.position.z())
                      : tr("undefined");
    // Carries the address of the position, not its value: a reader has to cast it back and must
    // not hold it beyond the constraint's life.
    if (role == Qt::UserRole)
        return finite ? QVariant::fromValue(qulonglong(uintptr_t(&p.position))) : QVariant();
    return QVariant();
}

QVariant ConstraintsTableModel::headerData(int section, Qt::Orientation orientation,
                                           int role) const {
    // The colour column and the rows get no header.
    if (orientation != Qt::Horizontal || section < 1 || section > 5) return QVariant();
    switch (role) {
        case Qt::DisplayRole: {
            switch (section) {
                case 1:
                    return tr("Fixed");
                case 2:
                    return tr("Fixed Position");
                case 3:
                    return tr("Moving");
                case 4:
                    return tr("Moving Position");
                // Given the check at the top, only section 5 arrives here. The unit is read on
                // each call: "m" gives "Error [m]", while an empty unit or no document gives
                // "Error [N/A]".
                default: {
                    WorkspaceDocument* d = document();
                    const QString unit = d ? d->unitOfMeasurement() : QString();
                    return tr("Error [%1]").arg(unit.isEmpty() ? QStringLiteral("N/A") : unit);
                }
            }
        }
        case Qt::FontRole: {
            QFont font;
            font.setBold(true);
            return font;
        }
        case Qt::TextAlignmentRole:
            return int(Qt::AlignCenter);
        default:
            return QVariant();
    }
}
