#include "app/application/applicationstyle.h"
#include "tests/gui/guitestapplication.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QPushButton>
#include <QStandardItemModel>
#include <QStyleFactory>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>

#include <algorithm>
#include <cmath>

static void registerRegistrationPictures() {
    Q_INIT_RESOURCE(registrationicons);
}

namespace {

// The themes the options offer, as their files in the sources.
const char* const kThemes[] = {"Blue", "DarkBlue", "Grey", "LightGrey", "DarkGrey"};

// Contrast as the web's accessibility guidelines measure it: 1 (none) to 21 (black on
// white). Lines and marks a user must see need about 3.
double luminance(QRgb c) {
    const auto channel = [](int v) {
        const double s = v / 255.0;
        return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(qRed(c)) + 0.7152 * channel(qGreen(c)) + 0.0722 * channel(qBlue(c));
}

double contrast(QRgb a, QRgb b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The strongest contrast between any pixel of the area and the colour around it.
double strongestContrast(const QImage& image, const QRect& area, QRgb around) {
    double best = 1.0;
    const QRect inside = area.intersected(image.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x)
            best = std::max(best, contrast(image.pixel(x, y), around));
    return best;
}

QImage grabbed(QWidget& widget) {
    widget.show();
    QCoreApplication::processEvents();
    return widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// The program's style for the life of the object.
class ProgramStyle {
public:
    ProgramStyle() { QApplication::setStyle(new ApplicationStyle); }
    ~ProgramStyle() { QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion"))); }
};

// Applies a theme's style sheet for the life of the object.
class Theme {
public:
    explicit Theme(const char* name) : m_previous(qApp->styleSheet()) {
        QFile file(QStringLiteral(TOLV_SOURCE_DIR "/resources/stylesheets/%1.css")
                       .arg(QLatin1String(name)));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
        qApp->setStyleSheet(QString::fromUtf8(file.readAll()));
    }
    ~Theme() { qApp->setStyleSheet(m_previous); }

private:
    QString m_previous;
};

}  // namespace

// The picture of an enabled tool-bar action stands out from the tool bar; a disabled one is
// visibly fainter, so the two cannot be mistaken for each other.
TEST(Themes, EnabledToolBarIconsStandOutAndDisabledOnesAreFainter) {
    guiTestApplication();
    const ProgramStyle style;
    for (const char* name : kThemes) {
        const Theme theme(name);
        QToolBar bar;
        const QIcon icon(QStringLiteral(":/Icons/828282/Save.png"));
        QAction* enabled = bar.addAction(icon, QStringLiteral("Save"));
        QAction* disabled = bar.addAction(icon, QStringLiteral("Save"));
        disabled->setEnabled(false);
        bar.resize(200, 40);
        const QImage image = grabbed(bar);
        const QRect on = bar.widgetForAction(enabled)->geometry().adjusted(3, 3, -3, -3);
        const QRect off = bar.widgetForAction(disabled)->geometry().adjusted(3, 3, -3, -3);
        const QRgb background = image.pixel(image.width() - 3, image.height() / 2);
        const double enabledContrast = strongestContrast(image, on, background);
        const double disabledContrast = strongestContrast(image, off, background);
        EXPECT_GE(enabledContrast, 3.0) << name;
        EXPECT_GE(enabledContrast, 1.5 * disabledContrast) << name;
    }
}

// Buttons that show only a picture (the registration window's Swap, the manual alignment's
// Shift) are never blank: the picture stands out from the button when it is enabled and can
// still be made out when it is not.
TEST(Themes, PictureButtonsShowTheirPicture) {
    guiTestApplication();
    registerRegistrationPictures();
    const ProgramStyle style;
    for (const char* name : kThemes) {
        for (const char* path : {":/Icons/828282/Swap.png", ":/Icons/828282/Center.png"}) {
            const Theme theme(name);
            QWidget window;
            QPushButton button(QIcon(QString::fromLatin1(path)), QString(), &window);
            button.resize(button.sizeHint());
            window.resize(button.size());
            QImage image = grabbed(window);
            const QRect inner = button.rect().adjusted(4, 4, -4, -4);
            const QRgb face = image.pixel(inner.topLeft());
            EXPECT_GE(strongestContrast(image, inner, face), 3.0) << name << " " << path;
            button.setEnabled(false);
            image = grabbed(window);
            EXPECT_GE(strongestContrast(image, inner, image.pixel(inner.topLeft())), 1.4)
                << name << " " << path << " disabled";
        }
    }
}

// A check box in a tree (the project tree's scans and groups) shows its box when unticked
// and its mark when ticked, in every theme.
TEST(Themes, TreeCheckBoxesStandOutFromTheTree) {
    guiTestApplication();
    const ProgramStyle style;
    for (const char* name : kThemes) {
        const Theme theme(name);
        QStandardItemModel model;
        for (Qt::CheckState state : {Qt::Unchecked, Qt::Checked, Qt::PartiallyChecked}) {
            auto* item = new QStandardItem(QString());
            item->setCheckable(true);
            item->setCheckState(state);
            model.appendRow(item);
        }
        QTreeView tree;
        tree.setModel(&model);
        tree.resize(200, 120);
        const QImage image = grabbed(tree);
        for (int row = 0; row < model.rowCount(); ++row) {
            const QRect cell = tree.visualRect(model.index(row, 0))
                                   .translated(tree.viewport()->pos())
                                   .adjusted(0, 1, 0, -1);
            const QRgb background = image.pixel(cell.right() - 2, cell.center().y());
            const QRect box(cell.left(), cell.top(), 24, cell.height());
            EXPECT_GE(strongestContrast(image, box, background), 3.0) << name << ", row " << row;
        }
    }
}
