#pragma once

#include <QString>

class QBoxLayout;
class QGroupBox;
class QLabel;
class QWidget;

namespace vintrel::settings_style {

// A caption: small text in the secondary colour, wrapping.
QLabel* caption(const QString& text, QWidget* parent);
// Draws a label's text in the secondary colour.
void secondary(QLabel* label);
// Draws a label's text in the error red.
void error(QLabel* label);
// A label whose digits keep one width, so a changing number does not shift its neighbours.
void monospacedDigits(QLabel* label);
// A titled section of a grouped form; its layout is a vertical box.
QGroupBox* section(const QString& title, QWidget* parent);
// A row with the title on the left and the value label on the right.
QBoxLayout* titledRow(const QString& title, QLabel* value, QWidget* parent);

}  // namespace vintrel::settings_style
