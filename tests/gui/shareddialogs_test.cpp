/*
 * Exercises small shared GUI pieces one at a time: a question that answers itself after a
 * countdown, a tool dialog that remembers its geometry, a filter for dropped files, a section
 * title and a histogram coloured through a colormap. The fixture resets the test application
 * before each test. No test waits for real time: the countdown is driven by calling the timer's
 * handler directly.
 */
#include "app/settings/settings.h"
#include "gui/dialogs/timedconfirmdialog.h"
#include "gui/dialogs/tooldialog.h"
#include "gui/plots/colormapplothistogram.h"
#include "gui/widgets/filedropfilter.h"
#include "gui/widgets/sharedwidgets.h"
#include "quibcuda/quibimage/quibimageutils.h"
#include "tests/gui/guitestapplication.h"
#include "tests/support/scratchfiles.h"

#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>

#include <cmath>
#include <fstream>
#include <limits>

#include <gtest/gtest.h>

namespace {

class SharedDialogsTest : public ::testing::Test {
protected:
    void SetUp() override {
        guiTestApplication();
        resetGuiTestApplication();
    }
};

TEST_F(SharedDialogsTest, TimedQuestionCountsDownToItsDefault) {
    TimedConfirmDialog dialog;
    dialog.messageLabel->setText(QStringLiteral("Do you really want to abort the process?"));
    dialog.timeout = 5;
    QSignalSpy confirmed(&dialog, &TimedConfirmDialog::confirmed);
    QSignalSpy cancelled(&dialog, &TimedConfirmDialog::cancelled);
    dialog.ask();
    // Read before the first tick, so the list starts at the full 5; the four ticks below bring it
    // to 1.
    QStringList seen{dialog.noButton->text()};
    for (int i = 0; i < 4; ++i) {
        dialog.timerTimedOut();
        seen << dialog.noButton->text();
    }
    EXPECT_EQ(seen, QStringList({"No (5)", "No (4)", "No (3)", "No (2)", "No (1)"}));
    EXPECT_TRUE(dialog.isVisible());
    // The fifth tick ends the countdown: the dialog closes and counts as a No.
    dialog.timerTimedOut();
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(cancelled.count(), 1);
    EXPECT_EQ(confirmed.count(), 0);

    // Yes during a countdown answers once; the countdown says nothing afterwards.
    dialog.ask();
    // The dialog listens to pressed, so emitting the signal is enough. The cancelled count below
    // is still the 1 of the first round.
    emit dialog.yesButton->pressed();
    EXPECT_EQ(confirmed.count(), 1);
    EXPECT_FALSE(dialog.timer->isActive());
    EXPECT_EQ(cancelled.count(), 1);
}

TEST_F(SharedDialogsTest, ToolDialogKeepsItsGeometryUnderItsName) {
    Application& app = guiTestApplication();
    ToolDialog dialog(new QLabel(QStringLiteral("pane")));
    // The settings key is this name followed by "Geometry", so the name has to be set before the
    // dialog is shown and hidden.
    dialog.setObjectName(QStringLiteral("ProgressBarLogDialog"));
    dialog.show();
    dialog.setGeometry(120, 130, 400, 300);
    dialog.hide();
    ASSERT_TRUE(app.settings()->hasStoredValue("Interface", "ProgressBarLogDialogGeometry"));
    // Resized while hidden: this must not replace the stored geometry, and the next show goes back
    // to 400 x 300.
    dialog.setGeometry(10, 10, 200, 100);
    dialog.show();
    EXPECT_EQ(dialog.size(), QSize(400, 300));

    // A new widget replaces one the dialog owns; one owned elsewhere is left alone.
    QPointer<QWidget> first = dialog.widget();
    QWidget outside;
    auto* child = new QLabel(QStringLiteral("second"), &outside);
    dialog.setWidget(new QLabel(QStringLiteral("replacement")));
    // A QPointer turns null when its object is destroyed, so the old widget must be gone by the
    // time setWidget returns.
    EXPECT_TRUE(first.isNull());
    dialog.setWidget(child);  // owned by `outside`
    dialog.setWidget(new QLabel(QStringLiteral("third")));
    EXPECT_EQ(child->parent(), &outside);  // given back, not deleted
}

TEST_F(SharedDialogsTest, DroppedFoldersGiveTheirAcceptedFiles) {
    const auto folder = TolvTest::scratchFolder("drops");
    // One match at the top, one in a subfolder and one file of another type. "a.E57" also shows
    // that the suffix "e57" is matched without regard to case.
    std::filesystem::create_directories(folder / "sub");
    for (const char* name : {"a.E57", "sub/b.e57", "notes.txt"})
        std::ofstream(folder / name) << "x";
    const QString root = QString::fromStdString(folder.string());
    FileDropFilter filter;
    filter.acceptedSuffixes = QStringList{QStringLiteral("e57")};
    EXPECT_TRUE(filter.filterPaths({root}).isEmpty());  // no recursion: a folder gives nothing
    filter.recurse = true;
    // The empty path must add nothing.
    QStringList found = filter.filterPaths({root, root + QStringLiteral("/a.E57"), QString()});
    EXPECT_EQ(found.size(), 3);  // a.E57 twice: once directly, once inside the folder
    // Sorted so that the check does not depend on the order in which folders are walked.
    found.sort();
    EXPECT_EQ(found.last(), root + QStringLiteral("/sub/b.e57"));
    // The suffix test also applies to files that are named directly.
    EXPECT_TRUE(filter.filterPaths({root + QStringLiteral("/notes.txt")}).isEmpty());
}

TEST_F(SharedDialogsTest, SectionTitleIsUpperCaseBetweenTwoRules) {
    QWidget parent;
    QWidget* title = createSectionTitle(QStringLiteral("General"), &parent);
    auto* label = title->findChild<QLabel*>();
    EXPECT_EQ(label->text(), QStringLiteral("GENERAL"));
    EXPECT_EQ(label->font().pointSize(), 6);
    const auto lines = title->findChildren<QFrame*>();
    int rules = 0;
    // QLabel is a QFrame too, so the search also returns the label; only sunken horizontal lines
    // are counted.
    for (QFrame* f : lines)
        rules += f->frameShape() == QFrame::HLine && f->frameShadow() == QFrame::Sunken;
    EXPECT_EQ(rules, 2);
}

TEST_F(SharedDialogsTest, HistogramColumnsTakeTheColourOfTheirMiddle) {
    ColormapPlotHistogram histogram;
    histogram.setMinValue(0.0);
    histogram.setMaxValue(10.0);
    // The position is the column's middle scaled from 0..10 to 0..255 and clamped. {0, 1} has its
    // middle at 0.5, which gives 0.05 * 255 = 12.75; {-2, -1} would give -38.25 and is held at 0.
    const struct {
        double a, b;
        float position;
    } cases[] = {{0, 1, 12.75f}, {9, 11, 255.0f}, {-2, -1, 0.0f}, {4, 6, 127.5f}};
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(histogram.colormapPosition(c.a, c.b), c.position) << c.a << " " << c.b;
    const QuibImage<float> jet = QuibImageUtils::jetColormap();
    // Jet is the map in use before setColormap is called. This column sits at position 0, so its
    // colour is the first pixel, cut to whole numbers.
    EXPECT_EQ(histogram.columnColor(-2, -1), QColor::fromRgb(int(jet.sampleBilinear(0, 0, 0, 0)),
                                                             int(jet.sampleBilinear(0, 0, 0, 1)),
                                                             int(jet.sampleBilinear(0, 0, 0, 2))));
    histogram.setColormap(QuibImageUtils::viridisColormap());
    const QuibImage<float> viridis = QuibImageUtils::viridisColormap();
    EXPECT_EQ(histogram.columnColor(9, 11).red(), int(viridis.sampleBilinear(255, 0, 0, 0)));

    histogram.setMaxValue(0.0);  // an empty range takes the middle of the map
    EXPECT_FLOAT_EQ(histogram.colormapPosition(3, 4), 127.5f);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // A NaN limit must still give a position inside the map. Both comparisons below are false for
    // NaN, so a NaN result fails too.
    histogram.setMaxValue(nan);
    const float p = histogram.colormapPosition(1, 2);
    EXPECT_TRUE(p >= 0.0f && p <= 255.0f);
}

}  // namespace
