#include "app/FocusedWheelFilter.h"

#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QScrollBar>
#include <QWheelEvent>
#include <QWidget>

namespace vintrel {

namespace {

// Scroll bars are sliders too, and the wheel is theirs.
bool takesWheelValues(const QWidget* widget) {
    if (qobject_cast<const QScrollBar*>(widget) != nullptr) return false;
    return qobject_cast<const QComboBox*>(widget) != nullptr || qobject_cast<const QAbstractSlider*>(widget) != nullptr ||
           qobject_cast<const QAbstractSpinBox*>(widget) != nullptr;
}

}  // namespace

FocusedWheelFilter::FocusedWheelFilter(QObject* parent) : QObject(parent) {}

void FocusedWheelFilter::install(QWidget* root) {
    auto* filter = new FocusedWheelFilter(root);
    QList<QWidget*> widgets = root->findChildren<QWidget*>();
    widgets.prepend(root);
    for (QWidget* widget : widgets) {
        if (!takesWheelValues(widget)) continue;
        widget->setFocusPolicy(Qt::StrongFocus);
        widget->installEventFilter(filter);
    }
}

bool FocusedWheelFilter::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Wheel) {
        const auto* widget = qobject_cast<QWidget*>(watched);
        if (widget != nullptr && !widget->hasFocus()) {
            // The wheel goes to the scroll area that holds the control. Handed on rather than left
            // to travel up: a wheel event that did not come from the window system stops at its
            // receiver.
            const auto* wheel = static_cast<QWheelEvent*>(event);
            for (QWidget* parent = widget->parentWidget(); parent != nullptr; parent = parent->parentWidget()) {
                if (auto* area = qobject_cast<QAbstractScrollArea*>(parent)) {
                    QScrollBar* bar = wheel->angleDelta().y() != 0 ? area->verticalScrollBar() : area->horizontalScrollBar();
                    QCoreApplication::sendEvent(bar, event);
                    break;
                }
            }
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace vintrel
