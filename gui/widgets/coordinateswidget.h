#pragma once

#include <OGRE/OgreVector.h>

#include <QDoubleSpinBox>
#include <QWidget>

class QCheckBox;

// The spin box of one coordinate. A plain QDoubleSpinBox sizes itself for the longest value
// of its range, so a range of +-DBL_MAX asks for eighteen digits in every box and a row of
// three no dialog can hold; this one asks for at most six integer digits with its decimals
// and affixes, and grows where its layout has room.
class CoordinateSpinBox : public QDoubleSpinBox {
    Q_OBJECT

public:
    using QDoubleSpinBox::QDoubleSpinBox;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

private:
    int sensibleWidth() const;
};

// A one-line editor of a 3-vector: a check box and a spin box per coordinate, side by side.
// The owner configures the spin boxes (range, step, decimals, suffix) and may hide the check
// boxes; unchecking one disables its spin box. GUI thread only.
class CoordinatesWidget : public QWidget {
    Q_OBJECT

public:
    enum Coordinate { X = 0, Y = 1, Z = 2 };
    Q_ENUM(Coordinate)

    explicit CoordinatesWidget(QWidget* parent = nullptr, Qt::WindowFlags flags = {});

    // Writes the three spin boxes without their own signals, then emits valueChanged once.
    void setValue(const Ogre::Vector3& value);
    Ogre::Vector3 value() const;

    QCheckBox* checkBoxes[3] = {};
    QDoubleSpinBox* spinBoxes[3] = {};

signals:
    void coordinateToggled(CoordinatesWidget::Coordinate coordinate, bool checked);
    void valueChanged(const Ogre::Vector3& value);

private:
    void emitValue();
};
