#pragma once

#include <QString>
#include <QWidget>

class QLabel;

// The card of one CUDA device in the options: a picture of the board and the device's name,
// memory, clock and multiprocessor count as the CUDA runtime reports them. A device whose
// properties cannot be read gets a blank card. GUI thread only.
class CUDADeviceListWidgetItem : public QWidget {
    Q_OBJECT

public:
    CUDADeviceListWidgetItem(int device, QWidget* parent = nullptr);

    const QString& deviceName() const { return m_deviceName; }
    // The board picture; the device list blurs it while the device is not selected.
    QLabel* pictureLabel() const { return m_pictureLabel; }
    QLabel* nameLabel() const { return m_nameLabel; }
    QLabel* memoryLabel() const { return m_memoryLabel; }
    QLabel* clockLabel() const { return m_clockLabel; }
    QLabel* processorsLabel() const { return m_processorsLabel; }

    // The embedded picture for a device name: the Quadro board when the name holds "Quadro"
    // (letter case counts), the GeForce board otherwise.
    static QString pictureFor(const QString& deviceName);

private:
    QString m_deviceName;
    // Children.
    QLabel* m_pictureLabel;
    QLabel* m_nameLabel;
    QLabel* m_memoryLabel;
    QLabel* m_clockLabel;
    QLabel* m_processorsLabel;
};
