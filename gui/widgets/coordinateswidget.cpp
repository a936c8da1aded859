/*
 * Joins three pairs of check box and spin box into an editor of one vector, and limits the width
 * that each spin box asks for. A change in one spin box leads to emitValue(), which reads all
 * three and signals the whole vector. setValue() silences the boxes while it writes and then calls
 * emitValue() itself, so listeners do not receive a half-written vector.
 */
#include "gui/widgets/coordinateswidget.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionSpinBox>

#include <algorithm>

int CoordinateSpinBox::sensibleWidth() const {
    // A style sheet may change the font, so it has to be applied before the text is measured.
    ensurePolished();
    // As Qt measures a spin box, but for a range of at most six integer digits: room for
    // every coordinate of a scene, and the box still grows where the layout has space.
    const double limit = 999999.0;
    const QString fixedContent = prefix() + suffix() + QLatin1Char(' ');
    int width = 0;
    // Both ends are clipped to six integer digits and the wider text counts. A range of +-DBL_MAX
    // is measured at +-999999, while -180 to 180 keeps its own ends.
    for (double end : {std::max(minimum(), -limit), std::min(maximum(), limit)}) {
        QString text = textFromValue(end);
        text.truncate(18);
        width = std::max(width, fontMetrics().horizontalAdvance(text + fixedContent));
    }
    width += 2;  // the blinking cursor
    QStyleOptionSpinBox option;
    initStyleOption(&option);
    const QSize contents(width, lineEdit()->sizeHint().height());
    return style()->sizeFromContents(QStyle::CT_SpinBox, &option, contents, this).width();
}

QSize CoordinateSpinBox::sizeHint() const {
    QSize hint = QDoubleSpinBox::sizeHint();
    // Taking the smaller width means that a short range keeps Qt's own hint.
    hint.setWidth(std::min(hint.width(), sensibleWidth()));
    return hint;
}

QSize CoordinateSpinBox::minimumSizeHint() const {
    QSize hint = QDoubleSpinBox::minimumSizeHint();
    hint.setWidth(std::min(hint.width(), sensibleWidth()));
    return hint;
}

CoordinatesWidget::CoordinatesWidget(QWidget* parent, Qt::WindowFlags flags)
    : QWidget(parent, flags) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    for (int i = 0; i < 3; ++i) {
        checkBoxes[i] = new QCheckBox(this);
        spinBoxes[i] = new CoordinateSpinBox(this);
        // The index doubles as the Coordinate value, X 0 to Z 2, so the order of the arrays must
        // follow the enum.
        connect(checkBoxes[i], &QCheckBox::toggled, this, [this, i](bool checked) {
            emit coordinateToggled(static_cast<Coordinate>(i), checked);
        });
        connect(checkBoxes[i], &QCheckBox::toggled, spinBoxes[i], &QWidget::setEnabled);
        connect(spinBoxes[i], QOverload<double>::of(&QDoubleSpinBox::valueChanged), this,
                &CoordinatesWidget::emitValue);
        checkBoxes[i]->setChecked(true);
        checkBoxes[i]->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
        spinBoxes[i]->setGroupSeparatorShown(true);
        spinBoxes[i]->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Fixed);
        layout->addWidget(checkBoxes[i]);
        layout->addWidget(spinBoxes[i]);
    }
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

Ogre::Vector3 CoordinatesWidget::value() const {
    // Ogre::Real is a float in Ogre's usual single-precision build, so large coordinates lose
    // their last decimals here.
    return Ogre::Vector3(Ogre::Real(spinBoxes[0]->value()), Ogre::Real(spinBoxes[1]->value()),
                         Ogre::Real(spinBoxes[2]->value()));
}

void CoordinatesWidget::setValue(const Ogre::Vector3& value) {
    for (int i = 0; i < 3; ++i) {
        const QSignalBlocker block(spinBoxes[i]);
        spinBoxes[i]->setValue(double(value[i]));
    }
    // The signal carries what the boxes hold after rounding and clamping, not the argument: with
    // six decimals, 0.12345678 goes out as about 0.123457.
    emitValue();
}

void CoordinatesWidget::emitValue() {
    emit valueChanged(value());
}
