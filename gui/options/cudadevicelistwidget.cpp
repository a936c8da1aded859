/*
 * Reports the selected rows as device numbers and shows the selection on the cards' pictures.
 * Nothing here reacts to a selection change by itself: the owner has to call
 * updateSelectionEffects, as the CUDA tab does by connecting itemSelectionChanged to it.
 */
#include "gui/options/cudadevicelistwidget.h"

#include "gui/options/cudadevicelistwidgetitem.h"

#include <QGraphicsBlurEffect>
#include <QLabel>

CUDADeviceListWidget::CUDADeviceListWidget(QWidget* parent) : QListWidget(parent) {}

std::vector<int> CUDADeviceListWidget::selectedDevices() const {
    std::vector<int> devices;
    for (int row = 0; row < count(); ++row)
        if (item(row)->isSelected()) devices.push_back(row);
    return devices;
}

void CUDADeviceListWidget::updateSelectionEffects() {
    for (int row = 0; row < count(); ++row) {
        QListWidgetItem* entry = item(row);
        auto* card = qobject_cast<CUDADeviceListWidgetItem*>(itemWidget(entry));
        // A row whose card is not set yet is skipped.
        if (!card) continue;
        if (entry->isSelected()) {
            card->pictureLabel()->setGraphicsEffect(nullptr);
        } else {
            // The label takes the effect and deletes the one it replaces.
            auto* blur = new QGraphicsBlurEffect();
            blur->setBlurRadius(10);
            card->pictureLabel()->setGraphicsEffect(blur);
        }
    }
}
