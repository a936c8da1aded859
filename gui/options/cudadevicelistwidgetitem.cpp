/*
 * Builds a device card by querying the CUDA runtime once, in the constructor, and laying out a
 * picture beside four lines of text. The values are not refreshed later.
 */
#include "gui/options/cudadevicelistwidgetitem.h"

#include "gui/options/optionsform.h"
#include "platform/cudart/cudart.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QVBoxLayout>

CUDADeviceListWidgetItem::CUDADeviceListWidgetItem(int device, QWidget* parent)
    : QWidget(parent),
      m_pictureLabel(new QLabel(this)),
      m_nameLabel(new QLabel(this)),
      m_memoryLabel(new QLabel(this)),
      m_clockLabel(new QLabel(this)),
      m_processorsLabel(new QLabel(this)) {
    // Comes before the pixmap is loaded, since the board pictures are embedded resources.
    registerOptionsResources();
    cudaDeviceProp properties{};
    // On failure the labels stay without text or picture and deviceName() is empty; the else
    // branch then clears the runtime's error, so a later cudaGetLastError does not report it.
    if (cudaGetDeviceProperties(&properties, device) == cudaSuccess) {
        m_deviceName = QString::fromLocal8Bit(properties.name);
        m_pictureLabel->setPixmap(QPixmap(pictureFor(m_deviceName)));
        m_pictureLabel->setGraphicsEffect(nullptr);
        m_nameLabel->setText(m_deviceName);
        // Bytes divided by 2^20 in whole numbers, so a remainder is dropped: 8589934592 bytes show
        // as 8192MB.
        m_memoryLabel->setText(
            tr("Memory: %1MB").arg(qulonglong(properties.totalGlobalMem / (size_t(1) << 20))));
        // The runtime reports the clock in kHz, as an attribute (the device record of newer
        // runtimes has no clock field).
        int kilohertz = 0;
        // Thousandths of the kHz value without decimals: 1455000 kHz shows as 1455MHz.
        if (cudaDeviceGetAttribute(&kilohertz, cudaDevAttrClockRate, device) == cudaSuccess)
            m_clockLabel->setText(
                tr("Clock: %1MHz").arg(QString::number(kilohertz * 0.001, 'f', 0)));
        else
            (void)cudaGetLastError();  // an unknown clock stays blank; no error is left behind
        m_processorsLabel->setText(tr("Processors: %1").arg(properties.multiProcessorCount));
    } else {
        (void)cudaGetLastError();
    }

    m_pictureLabel->setAlignment(Qt::AlignCenter);
    auto* layout = new QHBoxLayout(this);
    layout->addWidget(m_pictureLabel, 0, Qt::AlignCenter);
    auto* texts = new QVBoxLayout();
    // The stretches above and below keep the text lines vertically centred next to the picture.
    texts->addStretch();
    texts->addWidget(m_nameLabel);
    texts->addWidget(m_memoryLabel);
    texts->addWidget(m_clockLabel);
    texts->addWidget(m_processorsLabel);
    texts->addStretch();
    layout->addLayout(texts);
    // Set on the card, the colour also applies to its child labels.
    setStyleSheet(QStringLiteral("color: gray;"));
}

QString CUDADeviceListWidgetItem::pictureFor(const QString& deviceName) {
    return deviceName.contains(QLatin1String("Quadro"), Qt::CaseSensitive)
               ? QStringLiteral(":/Graphics/QuadroCard.png")
               : QStringLiteral(":/Graphics/GeForceCard.png");
}
