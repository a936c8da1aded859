#pragma once

#include <QString>
#include <QWidget>

#include <vector>

class CUDADeviceListWidget;
class QCheckBox;
class QLabel;
class QStackedWidget;

// The "CUDA" tab of the options: one card per CUDA device, and the choice of the devices the
// automatic registration may use, stored as "Cuda"/"DeviceList" (device numbers separated by
// single blanks; empty: no GPU). The engine reads the list when a run starts, so a change
// counts from the next run. Without a device the tab says so and writes nothing. GUI thread
// only.
class OptionsDialogCUDATab : public QWidget {
    Q_OBJECT

public:
    explicit OptionsDialogCUDATab(QWidget* parent = nullptr, Qt::WindowFlags flags = {});

private:
    void onEnableCudaToggled(bool checked);
    void onDeviceSelectionChanged();

    // Children.
    QStackedWidget* stackedWidget;  // page 0: no device; page 1: the check box and the list
    QLabel* noDevicesLabel;
    QCheckBox* enableCudaCheckBox;
    CUDADeviceListWidget* deviceListWidget;
};

// The device numbers of a stored list: the parts between blanks, in order, repeats kept; a
// part that is not a number counts as 0.
std::vector<int> parseDeviceList(const QString& text);
