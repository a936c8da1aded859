/*
 * Exercises the dialog functions with a recorder installed as the dialog service. A test queues
 * answers, calls the functions as the application would and then compares the returned values and
 * the recorded dialogs. The recorder takes over when it is constructed and hands back when it is
 * destroyed, so it has to live around the calls.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QPushButton>

#include "app/dialogs/dialogservice.h"
#include "tests/app/testapplication.h"
#include "tests/support/recordingdialogs.h"

namespace {

TEST(DialogService, StandardBoxesReturnTheScriptedButtonAndRecordWhatTheySaid) {
    testApplication();
    TolvTest::RecordingDialogs dialogs;
    // Only the first box is scripted; the two after it find no answer waiting.
    dialogs.answer(QMessageBox::No);
    EXPECT_EQ(Dialogs::question(nullptr, "Save", "Save the changes?"), QMessageBox::No);
    // Unscripted: the default button.
    EXPECT_EQ(Dialogs::warning(nullptr, QString(), "Disk full.",
                               QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Cancel),
              QMessageBox::Cancel);
    EXPECT_EQ(Dialogs::information(nullptr, "Info", "Done."), QMessageBox::Ok);

    ASSERT_EQ(dialogs.shown.size(), 3u);
    EXPECT_EQ(dialogs.shown[0].icon, QMessageBox::Question);
    EXPECT_EQ(dialogs.shown[0].title, "Save");
    EXPECT_EQ(dialogs.shown[1].icon, QMessageBox::Warning);
    // Texts are listed in the order the boxes were shown.
    EXPECT_EQ(dialogs.texts(), (QStringList{"Save the changes?", "Disk full.", "Done."}));
}

TEST(DialogService, CustomButtonsAndCheckBoxesAreAnsweredByText) {
    testApplication();
    TolvTest::RecordingDialogs dialogs;
    QMessageBox box(QMessageBox::Question, "Upgrade", "Upgrade the project?");
    // The box owns the button it creates here; the pointer is kept to compare with
    // clickedButton().
    QPushButton* later = box.addButton("Later", QMessageBox::RejectRole);
    box.addButton("Upgrade now", QMessageBox::AcceptRole);
    box.setCheckBox(new QCheckBox("Do not ask again"));
    // The button is chosen by its text, and the 1 has the check box ticked before the box closes.
    dialogs.answerText("Later", 1);
    Dialogs::exec(box);
    EXPECT_EQ(box.clickedButton(), later);
    EXPECT_TRUE(box.checkBox()->isChecked());
    ASSERT_EQ(dialogs.shown.size(), 1u);
    QStringList buttons = dialogs.shown[0].buttons;  // in the style's order
    // The button order depends on the platform's style, so the names are sorted before comparing.
    buttons.sort();
    EXPECT_EQ(buttons, (QStringList{"Later", "Upgrade now"}));
    EXPECT_EQ(dialogs.shown[0].checkBox, "Do not ask again");

    // A scripted text that matches no button throws, so a renamed button fails its test instead of
    // being answered by default.
    dialogs.answerText("No such button");
    QMessageBox other(QMessageBox::Information, "", "x");
    EXPECT_THROW(Dialogs::exec(other), std::logic_error);
}

TEST(DialogService, FileDialogsReturnScriptedNamesOrCancel) {
    testApplication();
    TolvTest::RecordingDialogs dialogs;
    // The two scripted answers serve the first two calls; the third has none left and counts as
    // cancelled.
    dialogs.answerFile("/tmp/a.kcl");
    dialogs.answerFiles({"/tmp/a.e57", "/tmp/b.ptx"});
    EXPECT_EQ(Dialogs::getSaveFileName(nullptr, "Save As", "/home", "Clouds (*.kcl)"),
              "/tmp/a.kcl");
    EXPECT_EQ(Dialogs::getOpenFileNames(nullptr, "Add Scans"),
              (QStringList{"/tmp/a.e57", "/tmp/b.ptx"}));
    EXPECT_TRUE(Dialogs::getExistingDirectory(nullptr, "Folder").isEmpty());  // cancelled
    ASSERT_EQ(dialogs.shown.size(), 3u);
    EXPECT_EQ(dialogs.shown[0].kind, TolvTest::RecordingDialogs::Shown::SaveFile);
    EXPECT_EQ(dialogs.shown[0].filter, "Clouds (*.kcl)");
    EXPECT_EQ(dialogs.shown[2].kind, TolvTest::RecordingDialogs::Shown::Directory);
}

// Recorders nest like a stack: each one brings back the service it found, so inner has to go
// before outer.
TEST(DialogService, TheRecorderRestoresThePreviousServiceWhenItGoes) {
    DialogService* before = &DialogService::instance();
    {
        TolvTest::RecordingDialogs outer;
        {
            TolvTest::RecordingDialogs inner;
            EXPECT_EQ(&DialogService::instance(), &inner);
        }
        EXPECT_EQ(&DialogService::instance(), &outer);
    }
    EXPECT_EQ(&DialogService::instance(), before);
}

}  // namespace
