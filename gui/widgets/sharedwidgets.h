#pragma once

#include <QString>
#include <Qt>

class QFrame;
class QWidget;

// A sunken horizontal rule that fills the width of its layout.
QFrame* createSeparatorLine(QWidget* parent, Qt::WindowFlags flags = {});

// A centred upper-case heading in 6-point type between two rules.
QWidget* createSectionTitle(const QString& title, QWidget* parent);
