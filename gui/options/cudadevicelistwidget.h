#pragma once

#include <QListWidget>

#include <vector>

// The list of CUDA devices in the options: row r stands for device r and carries its card
// (CUDADeviceListWidgetItem). A click toggles one row; selected devices show a sharp picture,
// the others a blurred one. GUI thread only.
class CUDADeviceListWidget : public QListWidget {
public:
    explicit CUDADeviceListWidget(QWidget* parent = nullptr);

    // The rows of the selected items, ascending.
    std::vector<int> selectedDevices() const;
    // Sharpens the pictures of the selected devices and blurs the others.
    void updateSelectionEffects();
};
