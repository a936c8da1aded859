/*
 * Drives the CUDA page of the options dialog against a simulated runtime and checks that the
 * stored device list, the check box and the selected cards stay in step. The usual path is to fill
 * the settings, build the tab, change its child widgets and read both the widgets and the settings
 * back. The settings and the simulated devices must be in place before a tab is built, because
 * opening it reads both and may write the list back. Parsing the list and choosing a card's
 * picture are also checked on their own, without a tab.
 */
#include "app/settings/settings.h"
#include "gui/options/cudadevicelistwidget.h"
#include "gui/options/cudadevicelistwidgetitem.h"
#include "gui/options/optionsdialogcudatab.h"
#include "platform/cudart/sim/cudasim.h"
#include "tests/gui/guitestapplication.h"

#include <QCheckBox>
#include <QGraphicsBlurEffect>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QStackedWidget>

#include <gtest/gtest.h>

#include <vector>

namespace {

// The figures are chosen to come out whole on a card: 8589934592 bytes / 1024 / 1024 is 8192MB,
// and 1590000 kHz / 1000 is 1590MHz. CardsShowWhatTheRuntimeReports depends on them.
CudaSim::DeviceConfig device(const char* name) {
    CudaSim::DeviceConfig config;
    config.name = name;
    config.totalMemory = size_t(8589934592ULL);
    config.clockRate = 1590000;  // kHz
    config.multiProcessorCount = 36;
    return config;
}

class CudaTabTest : public ::testing::Test {
protected:
    void SetUp() override {
        guiTestApplication();
        resetGuiTestApplication();
        // The order fixes the device numbers: the GeForce is device and row 0, the Quadro is 1.
        // Any other number in a stored list therefore names an absent device.
        CudaSim::configure({device("GeForce RTX 2070"), device("Quadro RTX 4000")});
    }
    void TearDown() override { CudaSim::reset(); }

    // QString treats null and empty as equal, so comparing the result with QString() covers an
    // empty stored list.
    static QString stored() { return guiTestApplication().settings()->value("Cuda", "DeviceList"); }
    static void store(const char* list) {
        guiTestApplication().settings()->set("Cuda", "DeviceList", std::string(list));
    }
    // The row must exist and carry a card, since the cast is unchecked. A picture without an
    // effect counts as sharp, because qobject_cast passes the null on, and so does a blur of any
    // radius other than 10.
    static bool blurred(CUDADeviceListWidget* list, int row) {
        auto* card = static_cast<CUDADeviceListWidgetItem*>(list->itemWidget(list->item(row)));
        auto* blur = qobject_cast<QGraphicsBlurEffect*>(card->pictureLabel()->graphicsEffect());
        return blur && blur->blurRadius() == 10;
    }
};

// The parser keeps order, repeats and negative numbers; sorting and dropping happen only when a
// tab opens. A double blank adds no device, whereas "x" becomes 0 and so reads as the first
// device.
TEST(ParseDeviceList, BlanksSeparateNumbersAndOtherPartsCountAsZero) {
    const struct {
        const char* text;
        std::vector<int> devices;
    } cases[] = {
        {"", {}},        {"0 1", {0, 1}},   {"0  1", {0, 1}}, {" 3 ", {3}}, {"1 1 0", {1, 1, 0}},
        {"x 2", {0, 2}}, {"-1 4", {-1, 4}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parseDeviceList(QString::fromLatin1(c.text)), c.devices) << c.text;
}

// Traced for "-1 1 9": with devices 0 and 1 present, -1 and 9 drop out and "1" is written back.
// For "1 0 1" the repeat goes and the rest is sorted to "0 1".
TEST_F(CudaTabTest, OpeningStoresTheChosenDevicesThatExist) {
    const struct {
        const char* stored;
        const char* after;  // what the store holds once the tab is open
        std::vector<int> selected;
    } cases[] = {
        {"0 1 2 3 4 5 6 7", "0 1", {0, 1}},  // the shipped default: every device here
        {"1", "1", {1}},
        {"0  1", "0 1", {0, 1}},
        {"1 0 1", "0 1", {0, 1}},
        {"-1 1 9", "1", {1}},
        {"", "", {}},        // no choice: nothing is written
        {"5 9", "5 9", {}},  // only absent devices: kept in the store, nothing selected
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        store(c.stored);
        OptionsDialogCUDATab tab;
        auto* list = tab.findChild<CUDADeviceListWidget*>();
        auto* enable = tab.findChild<QCheckBox*>();
        // Page 1 of the stack holds the device list; page 0 is the message for a machine without
        // devices.
        EXPECT_EQ(tab.findChild<QStackedWidget*>()->currentIndex(), 1);
        EXPECT_EQ(stored(), QString::fromLatin1(c.after));
        EXPECT_EQ(list->selectedDevices(), c.selected);
        EXPECT_EQ(enable->isChecked(), !c.selected.empty());
        EXPECT_EQ(list->isEnabled(), !c.selected.empty());
        // Selected cards are sharp.
        for (int row : c.selected) EXPECT_FALSE(blurred(list, row));
    }
}

TEST_F(CudaTabTest, CheckBoxAndSelectionWriteTheList) {
    store("0 1");
    OptionsDialogCUDATab tab;
    auto* list = tab.findChild<CUDADeviceListWidget*>();
    auto* enable = tab.findChild<QCheckBox*>();
    EXPECT_EQ(enable->text(), QStringLiteral("Enable CUDA"));

    enable->setChecked(false);
    EXPECT_EQ(stored(), QString());
    EXPECT_FALSE(list->isEnabled());
    EXPECT_TRUE(list->selectedDevices().empty());
    EXPECT_TRUE(blurred(list, 0));
    EXPECT_TRUE(blurred(list, 1));

    // Switching on selects both cards again, although the store was emptied in between.
    enable->setChecked(true);
    EXPECT_EQ(stored(), QStringLiteral("0 1"));
    EXPECT_TRUE(list->isEnabled());
    EXPECT_FALSE(blurred(list, 0));
    EXPECT_FALSE(blurred(list, 1));

    list->item(0)->setSelected(false);
    EXPECT_EQ(stored(), QStringLiteral("1"));
    EXPECT_TRUE(blurred(list, 0));
    EXPECT_FALSE(blurred(list, 1));
    // Deselecting the last card switches CUDA off.
    list->item(1)->setSelected(false);
    EXPECT_EQ(stored(), QString());
    EXPECT_FALSE(enable->isChecked());
    EXPECT_FALSE(list->isEnabled());

    // Closing the tab keeps the choice.
    enable->setChecked(true);
    // Before CUDA was switched off only card 1 was selected. That removing card 0 now leaves "1"
    // fits switching on having selected both.
    list->item(0)->setSelected(false);
    EXPECT_EQ(stored(), QStringLiteral("1"));
    {
        // A second tab is opened and destroyed in its own scope. The check after the scope would
        // fail if tearing down its widgets wrote an emptied selection to the store.
        OptionsDialogCUDATab closed;
        EXPECT_EQ(stored(), QStringLiteral("1"));
    }
    EXPECT_EQ(stored(), QStringLiteral("1"));
}

TEST_F(CudaTabTest, CardsShowWhatTheRuntimeReports) {
    OptionsDialogCUDATab tab;
    auto* list = tab.findChild<CUDADeviceListWidget*>();
    ASSERT_EQ(list->count(), 2);
    auto* card = static_cast<CUDADeviceListWidgetItem*>(list->itemWidget(list->item(1)));
    EXPECT_EQ(card->deviceName(), QStringLiteral("Quadro RTX 4000"));
    EXPECT_EQ(card->nameLabel()->text(), QStringLiteral("Quadro RTX 4000"));
    EXPECT_EQ(card->memoryLabel()->text(), QStringLiteral("Memory: 8192MB"));
    EXPECT_EQ(card->clockLabel()->text(), QStringLiteral("Clock: 1590MHz"));
    EXPECT_EQ(card->processorsLabel()->text(), QStringLiteral("Processors: 36"));
    EXPECT_EQ(card->styleSheet(), QStringLiteral("color: gray;"));
    const QPixmap picture = card->pictureLabel()->pixmap(Qt::ReturnByValue);
    // Two null images compare equal, so without this check a missing picture could pass the
    // comparison below.
    ASSERT_FALSE(picture.isNull());
    EXPECT_EQ(picture.toImage(), QPixmap(QStringLiteral(":/Graphics/QuadroCard.png")).toImage());
    // pictureFor yields only a path; this shows that the GeForce path leads to a loadable image.
    EXPECT_FALSE(QPixmap(QStringLiteral(":/Graphics/GeForceCard.png")).isNull());

    // The choice hangs on finding "Quadro" anywhere in the name, with matching case; other names
    // get the GeForce picture.
    const struct {
        const char* name;
        const char* picture;
    } pictures[] = {
        {"Quadro RTX 4000", ":/Graphics/QuadroCard.png"},
        {"NVIDIA Quadro P620", ":/Graphics/QuadroCard.png"},
        {"QUADRO P620", ":/Graphics/GeForceCard.png"},  // the word in another case
        {"GeForce RTX 2070", ":/Graphics/GeForceCard.png"},
        {"Tesla T4", ":/Graphics/GeForceCard.png"},
    };
    for (const auto& p : pictures)
        EXPECT_EQ(CUDADeviceListWidgetItem::pictureFor(QString::fromLatin1(p.name)),
                  QString::fromLatin1(p.picture))
            << p.name;
}

TEST_F(CudaTabTest, WithoutDevicesTheTabSaysSoAndWritesNothing) {
    // Both ways of having no devices must look alike: a runtime that was reset, and one configured
    // with an empty list.
    for (bool driver : {false, true}) {
        SCOPED_TRACE(driver ? "driver without devices" : "no driver");
        if (driver)
            CudaSim::configure({});
        else
            CudaSim::reset();
        // Device 3 does not exist here, yet it must survive, so that a choice is not lost while
        // the devices are away.
        store("3");
        OptionsDialogCUDATab tab;
        auto* pages = tab.findChild<QStackedWidget*>();
        EXPECT_EQ(pages->currentIndex(), 0);
        auto* label = qobject_cast<QLabel*>(pages->currentWidget());
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->text(), QStringLiteral("No CUDA devices detected..."));
        EXPECT_EQ(tab.findChild<CUDADeviceListWidget*>()->count(), 0);
        EXPECT_EQ(stored(), QStringLiteral("3"));
    }
}

}  // namespace
