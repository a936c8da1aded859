#include "gui/options/optionsdialogcudatab.h"

#include "app/settings/settings.h"
#include "gui/options/cudadevicelistwidget.h"
#include "gui/options/cudadevicelistwidgetitem.h"
#include "gui/options/optionsform.h"
#include "quibcuda/cuda/cudautils.h"

#include <QCheckBox>
#include <QLabel>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>

std::vector<int> parseDeviceList(const QString& text) {
    std::vector<int> devices;
    for (const QString& part : text.split(QLatin1Char(' '), Qt::SkipEmptyParts))
        devices.push_back(part.toInt(nullptr, 10));  // 0 when it is not a number
    return devices;
}

OptionsDialogCUDATab::OptionsDialogCUDATab(QWidget* parent, Qt::WindowFlags flags)
    : QWidget(parent, flags),
      stackedWidget(new QStackedWidget(this)),
      noDevicesLabel(new QLabel(this)),
      enableCudaCheckBox(new QCheckBox(this)),
      deviceListWidget(new CUDADeviceListWidget(this)) {
    setObjectName(QStringLiteral("OptionsDialogCUDATab"));
    connect(deviceListWidget, &QListWidget::itemSelectionChanged, deviceListWidget,
            [list = deviceListWidget] { list->updateSelectionEffects(); });

    // The device count is read once: a GPU added later shows at the next opening.
    const int devices = getCudaDeviceCount();
    for (int device = 0; device < devices; ++device) {
        auto* card = new CUDADeviceListWidgetItem(device, deviceListWidget);
        auto* entry = new QListWidgetItem(deviceListWidget);
        entry->setSizeHint(card->sizeHint());
        deviceListWidget->setItemWidget(entry, card);
    }

    deviceListWidget->setSelectionMode(QAbstractItemView::MultiSelection);
    connect(enableCudaCheckBox, &QCheckBox::toggled, this,
            &OptionsDialogCUDATab::onEnableCudaToggled);
    connect(enableCudaCheckBox, &QCheckBox::toggled, deviceListWidget, &QWidget::setEnabled);
    connect(deviceListWidget, &QListWidget::itemSelectionChanged, this,
            &OptionsDialogCUDATab::onDeviceSelectionChanged);

    auto* devicesPage = new QWidget(stackedWidget);
    stackedWidget->insertWidget(0, noDevicesLabel);
    stackedWidget->insertWidget(1, devicesPage);
    noDevicesLabel->setText(tr("No CUDA devices detected..."));
    noDevicesLabel->setAlignment(Qt::AlignCenter);
    enableCudaCheckBox->setText(tr("Enable CUDA"));
    auto* pageLayout = new QVBoxLayout(devicesPage);
    pageLayout->addWidget(enableCudaCheckBox);
    pageLayout->addWidget(deviceListWidget);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(stackedWidget);

    // Numbers that name no device here are left out of the selection (and stay stored until
    // the selection is next written).
    std::vector<int> chosen = parseDeviceList(optionsSettings().value("Cuda", "DeviceList"));
    chosen.erase(std::remove_if(chosen.begin(), chosen.end(),
                                [devices](int d) { return d < 0 || d >= devices; }),
                 chosen.end());

    stackedWidget->setCurrentIndex(deviceListWidget->count() > 0 ? 1 : 0);
    // With the handlers live: checking selects every card, the deselections that follow
    // store the list again, so the store ends with exactly the chosen devices. An empty
    // choice changes nothing and writes nothing.
    enableCudaCheckBox->setChecked(!chosen.empty());
    deviceListWidget->setEnabled(!chosen.empty());
    for (int row = 0; row < deviceListWidget->count(); ++row)
        deviceListWidget->item(row)->setSelected(std::find(chosen.begin(), chosen.end(), row) !=
                                                 chosen.end());
}

void OptionsDialogCUDATab::onEnableCudaToggled(bool checked) {
    if (checked)
        deviceListWidget->selectAll();
    else
        deviceListWidget->clearSelection();
}

void OptionsDialogCUDATab::onDeviceSelectionChanged() {
    const std::vector<int> devices = deviceListWidget->selectedDevices();
    if (devices.empty()) {
        writeOption("Cuda", "DeviceList", std::string());
        enableCudaCheckBox->setChecked(false);  // which also disables the list
        return;
    }
    QString text;
    for (int device : devices) text += QStringLiteral("%1 ").arg(device);
    text.remove(QRegularExpression(QStringLiteral("[ \\t]+$")));
    writeOption("Cuda", "DeviceList", text.toStdString());
}
