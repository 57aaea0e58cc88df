/*
 * Builds the tray popup and places it on screen. The constructor lays out a status row, a thermal
 * row, a red failure line, the primary button and flat action buttons, and turns their clicks into
 * signals. setModel fills the rows from a PanelModel and resizes only an open panel. popUpAt sizes
 * the panel, positions it around an anchor point inside the available screen area, then shows and
 * activates it.
 */
#include "app/HostPanelWidget.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include "app/SymbolIcons.h"

namespace vintrel {

namespace {

// A sunken horizontal line separates the groups of buttons.
QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

// Flat, left-aligned buttons make the actions read as a menu list.
QPushButton* actionButton(const QString& title, QWidget* parent) {
    auto* button = new QPushButton(title, parent);
    button->setFlat(true);
    button->setStyleSheet(QStringLiteral("text-align: left; padding: 3px 6px;"));
    return button;
}

const QColor kOrange(255, 149, 0);
const QColor kRed(255, 59, 48);

// Severe thermal rows draw red; all others draw orange, for both the icon and the text.
QColor thermalColor(const ThermalRowModel& row) { return row.severe ? kRed : kOrange; }

}  // namespace

// The Qt::Popup window flag makes the frame a popup window rather than a child widget.
HostPanelWidget::HostPanelWidget(QWidget* parent) : QFrame(parent, Qt::Popup) {
    setObjectName(QStringLiteral("hostPanel"));
    setFrameShape(QFrame::StyledPanel);
    setFixedWidth(260);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(10, 10, 10, 10);
    column->setSpacing(12);

    auto* statusRow = new QHBoxLayout;
    statusRow->setSpacing(6);
    statusIcon_ = new QLabel(this);
    statusIcon_->setTextFormat(Qt::PlainText);
    statusText_ = new QLabel(this);
    statusText_->setTextFormat(Qt::PlainText);
    // The headline starts from the label's default font, then becomes bold at 13 pixels.
    QFont headline = statusText_->font();
    headline.setBold(true);
    headline.setPixelSize(13);
    statusText_->setFont(headline);
    statusRow->addWidget(statusIcon_);
    statusRow->addWidget(statusText_, 1);
    column->addLayout(statusRow);

    thermalRow_ = new QWidget(this);
    auto* thermalLayout = new QHBoxLayout(thermalRow_);
    thermalLayout->setContentsMargins(0, 0, 0, 0);
    thermalLayout->setSpacing(6);
    thermalIcon_ = new QLabel(thermalRow_);
    thermalIcon_->setTextFormat(Qt::PlainText);
    thermalText_ = new QLabel(thermalRow_);
    thermalText_->setTextFormat(Qt::PlainText);
    // This 10-pixel caption font is reused for the failure line below.
    QFont caption = thermalText_->font();
    caption.setPixelSize(10);
    thermalText_->setFont(caption);
    thermalLayout->addWidget(thermalIcon_);
    thermalLayout->addWidget(thermalText_, 1);
    column->addWidget(thermalRow_);

    failureText_ = new QLabel(this);
    failureText_->setTextFormat(Qt::PlainText);
    failureText_->setFont(caption);
    failureText_->setWordWrap(true);
    failureText_->setStyleSheet(QStringLiteral("color: %1;").arg(kRed.name()));
    column->addWidget(failureText_);

    column->addWidget(divider(this));
    primary_ = new QPushButton(this);
    column->addWidget(primary_);
    column->addWidget(divider(this));
    browser_ = actionButton(QStringLiteral("Open Browser Control"), this);
    nativePanel_ = actionButton(QStringLiteral("Open Native Panel"), this);
    settings_ = actionButton(QStringLiteral("Host Settings\u2026"), this);
    column->addWidget(browser_);
    column->addWidget(nativePanel_);
    column->addWidget(settings_);
    column->addWidget(divider(this));
    quit_ = actionButton(QStringLiteral("Quit Vintrel"), this);
    column->addWidget(quit_);

    // The action is read from model_ when clicked, so it follows the latest setModel.
    connect(primary_, &QPushButton::clicked, this, [this] { emit primaryTriggered(model_.primaryAction); });
    connect(browser_, &QPushButton::clicked, this, &HostPanelWidget::openBrowserControlTriggered);
    connect(nativePanel_, &QPushButton::clicked, this, [this] {
        // These two buttons hide the panel before emitting; the browser and quit buttons leave it
        // as it is.
        hide();
        emit openNativePanelTriggered();
    });
    connect(settings_, &QPushButton::clicked, this, [this] {
        hide();
        emit openSettingsTriggered();
    });
    connect(quit_, &QPushButton::clicked, this, &HostPanelWidget::quitTriggered);

    // The initial model shows the status line of a default HostStatus, no thermal or failure row,
    // and an enabled "Start host" button that requests start.
    setModel(PanelModel{statusLine(HostStatus{}), "bolt.horizontal.circle", std::nullopt, std::nullopt,
                        "Start host", true, PrimaryAction::start});
}

void HostPanelWidget::setModel(const PanelModel& model) {
    model_ = model;
    const QColor text = palette().color(QPalette::WindowText);
    // The status icon is tinted with the palette's window-text colour so it matches the label
    // beside it.
    statusIcon_->setPixmap(SymbolIcons::pixmap(model.statusSymbol, 16, text, devicePixelRatioF()));
    statusText_->setText(QString::fromStdString(model.statusLine));

    thermalRow_->setVisible(model.thermalRow.has_value());
    // When the row is absent, the old thermal text stays but is hidden.
    if (model.thermalRow) {
        const QColor color = thermalColor(*model.thermalRow);
        thermalIcon_->setPixmap(SymbolIcons::pixmap(model.thermalRow->symbol, 12, color, devicePixelRatioF()));
        thermalText_->setText(QString::fromStdString(model.thermalRow->label));
        thermalText_->setStyleSheet(QStringLiteral("color: %1;").arg(color.name()));
    }

    failureText_->setVisible(model.failureRow.has_value());
    // value_or("") clears the text of a removed failure.
    failureText_->setText(QString::fromStdString(model.failureRow.value_or("")));

    primary_->setText(QString::fromStdString(model.primaryTitle));
    primary_->setEnabled(model.primaryEnabled);
    // Laying out a hidden panel would load its fonts and shape its text for nothing: popUpAt lays
    // it out when it opens.
    if (isVisible()) adjustSize();
}

void HostPanelWidget::popUpAt(const QPoint& anchor) {
    // Sizing comes first, because the placement below uses the current width and height.
    adjustSize();
    QRect area;
    // The screen under the anchor is preferred, then the primary screen. With neither, the area
    // stays null and the panel is placed unclamped.
    if (QScreen* screen = QGuiApplication::screenAt(anchor)) {
        area = screen->availableGeometry();
    } else if (QScreen* primary = QGuiApplication::primaryScreen()) {
        area = primary->availableGeometry();
    }
    // By default the panel is centred horizontally on the anchor and hangs below it.
    QPoint topLeft(anchor.x() - width() / 2, anchor.y());
    if (!area.isNull()) {
        // Open upwards when the tray sits at the bottom of the screen.
        if (topLeft.y() + height() > area.bottom()) {
            // For example, with the anchor at y 1050, a height of 300 and the area's bottom at
            // 1079: 1350 > 1079, so the top moves to 750.
            topLeft.setY(anchor.y() - height());
        }
        // The max keeps clamp's upper bound from falling below its lower bound when the panel is
        // wider or taller than the area. Example: left 0, right 1919, width 260 gives x within 0
        // to 1659.
        topLeft.setX(std::clamp(topLeft.x(), area.left(), std::max(area.left(), area.right() - width())));
        topLeft.setY(std::clamp(topLeft.y(), area.top(), std::max(area.top(), area.bottom() - height())));
    }
    move(topLeft);
    show();
    raise();
    activateWindow();
}

}  // namespace vintrel
