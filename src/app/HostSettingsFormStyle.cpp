/*
 * Builds the shared styling pieces of the host settings forms: captions, secondary and error text
 * colours, fixed-width digits, grouped sections and title/value rows. Colour changes go through
 * one helper that edits a copy of the label's palette, so only the WindowText role changes.
 * caption calls secondary, so a caption's colour comes from its own palette at creation. Widgets
 * are parented to the given parent, while the returned row layout has no owner until a caller adds
 * it.
 */
#include "app/HostSettingsFormStyle.h"

#include <QFontDatabase>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPalette>
#include <QVBoxLayout>

namespace vintrel::settings_style {

namespace {

void textColor(QLabel* label, const QColor& color) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}

}  // namespace

QLabel* caption(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    // The size is relative to the inherited font, so a 12 pt font becomes 10.2 pt.
    font.setPointSizeF(font.pointSizeF() * 0.85);
    label->setFont(font);
    label->setWordWrap(true);
    secondary(label);
    return label;
}

void secondary(QLabel* label) {
    QColor color = label->palette().color(QPalette::WindowText);
    // setAlphaF sets the opacity rather than scaling it, so calling secondary twice still gives
    // 0.6, not 0.36, and the hue follows the current theme.
    color.setAlphaF(0.6);
    textColor(label, color);
}

void error(QLabel* label) {
    label->setWordWrap(true);
    textColor(label, QColor(215, 40, 40));
}

void monospacedDigits(QLabel* label) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // Only the face changes; the label keeps its current point size.
    font.setPointSizeF(label->font().pointSizeF());
    label->setFont(font);
}

QGroupBox* section(const QString& title, QWidget* parent) {
    auto* box = new QGroupBox(title, parent);
    // The constructor installs the layout on the box, so callers reach it through box->layout().
    auto* layout = new QVBoxLayout(box);
    layout->setSpacing(8);
    return box;
}

QBoxLayout* titledRow(const QString& title, QLabel* value, QWidget* parent) {
    auto* row = new QHBoxLayout;
    auto* label = new QLabel(title, parent);
    label->setTextFormat(Qt::PlainText);
    // Stretch 1 gives the title all the spare width, which pushes the value label to the right
    // edge.
    row->addWidget(label, 1);
    row->addWidget(value, 0, Qt::AlignRight);
    return row;
}

}  // namespace vintrel::settings_style
