#pragma once

#include <QObject>

class QWidget;

namespace vintrel {

// Gives the mouse wheel to a drop-down, slider or spin box only when it has the keyboard focus;
// otherwise the wheel scrolls the scroll area that holds it. A long form scrolled with the wheel would otherwise
// change every picker that passes under the pointer.
class FocusedWheelFilter : public QObject {
    Q_OBJECT
public:
    // Guards every such control under root (root included) that exists now; the controls take
    // the focus on a click or Tab, no longer from the wheel.
    static void install(QWidget* root);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit FocusedWheelFilter(QObject* parent);
};

}  // namespace vintrel
