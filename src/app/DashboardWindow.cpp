/*
 * Builds and paints the dashboard window: a gradient background behind a scrolling column of
 * header, status block, earnings block, benchmark card, a round play/pause button and an error
 * line. The status dot, the play/pause button and the gear button are painted widgets local to
 * this file. The owner pushes state in through setStatus, setEarnings, setErrorMessage and
 * setKeyringLine. The window reports clicks, closing and changes in visibility or activation as
 * signals. On every layout request it fits its minimum height, its current height and the
 * benchmark list's limit to the screen's available height.
 */
#include "app/DashboardWindow.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QRadialGradient>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

#include "app/DashboardStyle.h"
#include "app/HostBenchmarkCardView.h"
#include "app/SymbolIcons.h"

namespace vintrel {

namespace style = dashboard_style;

namespace {

// A 12-pixel dot in the status colour with a soft glow of the same colour.
class StatusDot : public QWidget {
public:
    // 28 pixels leaves room around the 12-pixel dot for the halo's 14-pixel radius.
    explicit StatusDot(QWidget* parent) : QWidget(parent) { setFixedSize(28, 28); }
    void setColor(const QColor& color) {
        color_ = color;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // For 28 pixels the QRect centre is (13, 13); adding half a pixel moves it toward the true
        // middle.
        const QPointF centre = rect().center() + QPointF(0.5, 0.5);
        QColor glow = color_;
        // The halo holds 70 % of the dot's alpha out to 35 % of its radius, then fades to
        // transparent at the edge.
        glow.setAlphaF(color_.alphaF() * 0.7);
        QRadialGradient halo(centre, 14);
        halo.setColorAt(0.35, glow);
        glow.setAlphaF(0);
        halo.setColorAt(1.0, glow);
        painter.setPen(Qt::NoPen);
        painter.setBrush(halo);
        painter.drawEllipse(centre, 14, 14);
        // Radius 6 draws the solid 12-pixel dot on top of the halo.
        painter.setBrush(color_);
        painter.drawEllipse(centre, 6, 6);
    }

private:
    QColor color_ = Qt::white;
};

// The large round play/pause button: a 168-pixel gradient circle in a 188-pixel frame; only the
// circle takes clicks. The widget is taller than the frame so the shadow below is not cut off.
class PlayPauseButton : public QAbstractButton {
public:
    explicit PlayPauseButton(QWidget* parent) : QAbstractButton(parent) {
        // The extra 28 pixels under the 188-pixel frame hold the shadow, which sits 10 pixels
        // below the circle.
        setFixedSize(188, 188 + 28);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
    }
    void setModel(const DashboardStatusModel& model) {
        model_ = model;
        // When the model says play/pause is unavailable, setEnabled makes the button ignore
        // clicks; paintEvent draws the same either way.
        setEnabled(model.playPauseEnabled);
        setAccessibleName(QString::fromStdString(model.accessibilityLabel));
        setToolTip(QString::fromStdString(model.accessibilityLabel));
        update();
    }

protected:
    bool hitButton(const QPoint& pos) const override {
        const QPointF offset = QPointF(pos) - circle().center();
        // Comparing the squared distance with 84 squared (the radius of the 168-pixel circle)
        // means presses in the frame's corners, outside the circle, are ignored.
        return offset.x() * offset.x() + offset.y() * offset.y() <= 84.0 * 84.0;
    }

    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF disc = circle();
        const QColor first = style::color(model_.gradientStart);

        // Shadow of the first colour at 45 %, blurred 28 and 10 pixels down.
        QColor shade = first;
        shade.setAlphaF(first.alphaF() * 0.45);
        const QPointF shadowCentre = disc.center() + QPointF(0, 10);
        const double reach = 84 + 14;  // the radius-28 blur spreads about half its radius
        QRadialGradient shadow(shadowCentre, reach);
        // The shadow is solid to 70 % of its 98-pixel radius, about 69 pixels, and fades out at
        // 98. About 14 pixels of it therefore show past the disc's 84-pixel edge, shifted 10
        // pixels down.
        shadow.setColorAt(0.7, shade);
        shade.setAlphaF(0);
        shadow.setColorAt(1.0, shade);
        painter.setPen(Qt::NoPen);
        painter.setBrush(shadow);
        painter.drawEllipse(shadowCentre, reach, reach);

        // The fill runs diagonally from the disc's top-left to the bottom-right of its bounding
        // box.
        QLinearGradient fill(disc.topLeft(), disc.bottomRight());
        fill.setColorAt(0, first);
        fill.setColorAt(1, style::color(model_.gradientEnd));
        painter.setBrush(fill);
        painter.drawEllipse(disc);

        const int glyph = 64;
        QRectF glyphRect(disc.center() - QPointF(glyph / 2.0, glyph / 2.0), QSizeF(glyph, glyph));
        // playPauseShifted moves only the glyph 4 pixels right of the disc's centre; the focus
        // ring below stays centred.
        if (model_.playPauseShifted) {
            glyphRect.translate(4, 0);
        }
        painter.drawPixmap(glyphRect.toRect(),
                           SymbolIcons::pixmap(model_.playPauseSymbol, glyph, Qt::white, devicePixelRatioF()));
        // The focus ring lies 3 pixels outside the disc, inside the frame's 10-pixel margin.
        if (hasFocus()) {
            painter.setBrush(Qt::NoBrush);
            painter.setPen(QPen(style::white(0.5), 2));
            painter.drawEllipse(disc.adjusted(-3, -3, 3, 3));
        }
    }

private:
    // The 10-pixel inset centres the 168-pixel circle across the 188-pixel width, with the
    // widget's extra height below it for the shadow.
    QRectF circle() const { return QRectF(10, 10, 168, 168); }
    DashboardStatusModel model_;
};

// The gear: the symbol on a 44-pixel circle of white at 8 %.
class GearButton : public QAbstractButton {
public:
    explicit GearButton(QWidget* parent) : QAbstractButton(parent) {
        setFixedSize(44, 44);
        setCursor(Qt::PointingHandCursor);
        setToolTip(QStringLiteral("Settings"));
        setAccessibleName(QStringLiteral("Settings"));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        // While held down, the circle's white doubles from 8 % to 16 %.
        painter.setBrush(style::white(isDown() ? 0.16 : 0.08));
        painter.drawEllipse(rect());
        // The 20-pixel glyph at (12, 12) is centred in the 44-pixel circle: 12 + 20 + 12 = 44.
        const QRect glyph(12, 12, 20, 20);
        painter.drawPixmap(glyph, SymbolIcons::pixmap("gearshape.fill", 20, style::white(0.85), devicePixelRatioF()));
    }
};

QLabel* label(QWidget* parent, const QFont& font, const QColor& color) {
    auto* text = new QLabel(parent);
    // Plain text stops model strings from being read as rich text. The transparent background lets
    // the window's gradient show through.
    text->setTextFormat(Qt::PlainText);
    text->setFont(font);
    text->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(style::css(color)));
    return text;
}

}  // namespace

DashboardWindow::DashboardWindow(QWidget* parent) : QWidget(parent) {
    setWindowTitle(QString::fromUtf8(kTitle));
    setObjectName(QStringLiteral("dashboard"));
    setMinimumSize(kMinimumWidth, kMinimumHeight);
    // 480×780 is only the opening size; fitToScreen may raise the minimum height and shrink the
    // height to fit the screen.
    resize(480, 780);

    // The content scrolls only where the screen is too short for it; the window paints the
    // background behind it.
    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The viewport, and later the content, do not fill their backgrounds, so paintEvent's gradient
    // shows behind the scrolled column.
    scroll_->viewport()->setAutoFillBackground(false);
    scroll_->verticalScrollBar()->setStyleSheet(style::thinScrollBarCss());
    auto* frame = new QVBoxLayout(this);
    frame->setContentsMargins(0, 0, 0, 0);
    frame->addWidget(scroll_);
    content_ = new QWidget;
    auto* column = new QVBoxLayout(content_);
    column->setContentsMargins(32, 32, 32, 32);
    column->setSpacing(22);

    // Header: title and subtitle, then the gear.
    auto* header = new QHBoxLayout;
    auto* titles = new QVBoxLayout;
    titles->setSpacing(4);
    QFont titleFont = style::font(34, QFont::Bold);
    titleFont.setStyleHint(QFont::Serif);
    titleFont.setFamily(QStringLiteral("serif"));
    auto* title = label(this, titleFont, Qt::white);
    title->setText(QStringLiteral("Vintrel"));
    auto* subtitle = label(this, style::font(14, QFont::Medium, 3), style::white(0.55));
    subtitle->setText(QStringLiteral("Host"));
    titles->addWidget(title);
    titles->addWidget(subtitle);
    header->addLayout(titles);
    header->addStretch(1);
    gear_ = new GearButton(this);
    header->addWidget(gear_, 0, Qt::AlignTop);
    column->addLayout(header);

    // Status block.
    auto* statusBlock = new QFrame(this);
    statusBlock->setObjectName(QStringLiteral("statusBlock"));
    statusBlock->setStyleSheet(QStringLiteral("#statusBlock { background: %1; border-radius: 18px; }")
                                   .arg(style::css(style::white(0.05))));
    auto* statusColumn = new QVBoxLayout(statusBlock);
    statusColumn->setContentsMargins(16, 18, 16, 18);
    statusColumn->setSpacing(10);
    auto* statusRow = new QHBoxLayout;
    statusRow->setSpacing(10);
    statusRow->addStretch(1);
    auto* dot = new StatusDot(statusBlock);
    statusDot_ = dot;
    statusText_ = label(statusBlock, style::font(22, QFont::DemiBold), Qt::white);
    statusRow->addWidget(statusDot_);
    statusRow->addWidget(statusText_);
    statusRow->addStretch(1);
    statusColumn->addLayout(statusRow);
    thermalRow_ = new QWidget(statusBlock);
    auto* thermalLayout = new QHBoxLayout(thermalRow_);
    thermalLayout->setContentsMargins(0, 0, 0, 0);
    thermalLayout->setSpacing(5);
    thermalIcon_ = new QLabel(thermalRow_);
    thermalIcon_->setTextFormat(Qt::PlainText);
    thermalText_ = label(thermalRow_, style::caption(), style::orange());
    thermalLayout->addStretch(1);
    thermalLayout->addWidget(thermalIcon_);
    thermalLayout->addWidget(thermalText_);
    thermalLayout->addStretch(1);
    statusColumn->addWidget(thermalRow_);
    computeText_ = label(statusBlock, style::caption(), style::white(0.45));
    computeText_->setAlignment(Qt::AlignHCenter);
    computeText_->setWordWrap(true);
    statusColumn->addWidget(computeText_);
    keyringText_ = label(statusBlock, style::caption(), style::white(0.70));
    keyringText_->setObjectName(QStringLiteral("keyringLine"));
    keyringText_->setAlignment(Qt::AlignHCenter);
    keyringText_->setWordWrap(true);
    // It stays hidden until setKeyringLine gives it a line.
    keyringText_->setVisible(false);
    statusColumn->addWidget(keyringText_);
    column->addWidget(statusBlock);

    // Earnings block.
    auto* earnings = new QVBoxLayout;
    earnings->setSpacing(4);
    auto* earningsHeading = label(this, style::font(11, QFont::DemiBold, 2), style::white(0.40));
    earningsHeading->setText(QStringLiteral("EARNINGS"));
    earningsHeading->setAlignment(Qt::AlignHCenter);
    earningsText_ = label(this, style::font(16, QFont::Medium), style::white(0.55));
    earningsText_->setAlignment(Qt::AlignHCenter);
    earningsText_->setWordWrap(true);
    earningsCaption_ = label(this, style::caption(), style::white(0.40));
    earningsCaption_->setAlignment(Qt::AlignHCenter);
    earningsSpinner_ = new QProgressBar(this);
    // A 0–0 range turns the progress bar into an indeterminate busy indicator, shown while
    // earnings load.
    earningsSpinner_->setRange(0, 0);
    earningsSpinner_->setTextVisible(false);
    earningsSpinner_->setFixedSize(40, 6);
    earnings->addWidget(earningsHeading);
    earnings->addWidget(earningsText_);
    earnings->addWidget(earningsSpinner_, 0, Qt::AlignHCenter);
    earnings->addWidget(earningsCaption_);
    column->addLayout(earnings);

    benchmarkCard_ = new HostBenchmarkCardView(this);
    column->addWidget(benchmarkCard_);

    column->addSpacing(8);
    // This factor-1 stretch takes the spare height, so in a tall window the button and error line
    // sit toward the bottom.
    column->addStretch(1);
    auto* button = new PlayPauseButton(this);
    playPause_ = button;
    column->addWidget(playPause_, 0, Qt::AlignHCenter);
    errorText_ = label(this, style::caption(), style::color({1.00, 0.45, 0.40, 1}));
    errorText_->setAlignment(Qt::AlignHCenter);
    errorText_->setWordWrap(true);
    errorText_->setVisible(false);
    column->addWidget(errorText_);
    column->addStretch(0);
    scroll_->setWidget(content_);
    content_->setAutoFillBackground(false);  // setWidget turns it on

    // The click sends the action of the last model given to setStatus, as stored in status_.
    connect(playPause_, &QAbstractButton::clicked, this, [this] { emit playPauseTriggered(status_.action); });
    connect(gear_, &QAbstractButton::clicked, this, &DashboardWindow::settingsTriggered);

    // Starting from a default HostStatus and an empty earnings model gives every label and the
    // button content before the owner's first update.
    setStatus(dashboardStatusModel(HostStatus{}));
    setEarnings(earningsBlockModel("", {}));
}

void DashboardWindow::setStatus(const DashboardStatusModel& model) {
    status_ = model;
    // statusDot_ and playPause_ are held as base pointers. These casts rely on them being the
    // StatusDot and PlayPauseButton made in the constructor.
    static_cast<StatusDot*>(statusDot_)->setColor(style::color(model.statusColor));
    statusText_->setText(QString::fromStdString(model.statusLine));
    thermalRow_->setVisible(model.thermalRow.has_value());
    if (model.thermalRow) {
        // A severe thermal state colours both icon and text red, otherwise orange. The text's
        // style sheet is set each time, so a change of severity also recolours it.
        const QColor color = model.thermalRow->severe ? style::red() : style::orange();
        thermalIcon_->setPixmap(SymbolIcons::pixmap(model.thermalRow->symbol, 12, color, devicePixelRatioF()));
        thermalText_->setText(QString::fromStdString(model.thermalRow->label));
        thermalText_->setStyleSheet(QStringLiteral("color: %1;").arg(style::css(color)));
    }
    computeText_->setVisible(model.computeLine.has_value());
    // A missing line hides the label and empties its text.
    computeText_->setText(QString::fromStdString(model.computeLine.value_or("")));
    static_cast<PlayPauseButton*>(playPause_)->setModel(model);
}

void DashboardWindow::setEarnings(const EarningsBlockModel& model) {
    using Kind = EarningsBlockModel::Kind;
    // Loading shows only the spinner; any other kind shows the text instead. The caption shows
    // only for a figure.
    earningsSpinner_->setVisible(model.kind == Kind::loading);
    earningsText_->setVisible(model.kind != Kind::loading);
    earningsCaption_->setVisible(model.kind == Kind::figure);
    earningsText_->setText(QString::fromStdString(model.text));
    earningsCaption_->setText(QString::fromStdString(model.caption));
    // Every kind sets both font and colour, because the label would otherwise keep what the
    // previous kind set.
    switch (model.kind) {
        case Kind::pairingPrompt:
            earningsText_->setFont(style::font(16, QFont::Medium));
            earningsText_->setStyleSheet(QStringLiteral("color: %1;").arg(style::css(style::white(0.55))));
            break;
        case Kind::figure:
            earningsText_->setFont(style::font(36, QFont::Bold));
            earningsText_->setStyleSheet(
                QStringLiteral("color: %1;").arg(style::css(style::color({0.92, 0.78, 0.42, 1}))));
            break;
        case Kind::loading:
        case Kind::message:
            earningsText_->setFont(style::caption());
            earningsText_->setStyleSheet(QStringLiteral("color: %1;").arg(style::css(style::white(0.50))));
            break;
    }
}

void DashboardWindow::setErrorMessage(const std::optional<std::string>& message) {
    errorText_->setVisible(message.has_value());
    errorText_->setText(QString::fromStdString(message.value_or("")));
}

void DashboardWindow::setKeyringLine(const std::optional<std::string>& line) {
    keyringText_->setVisible(line.has_value());
    keyringText_->setText(QString::fromStdString(line.value_or("")));
}

ScenePhase DashboardWindow::scenePhase() const {
    // A hidden or minimised window counts as background whatever the application's state. A
    // visible window is active only while the application is active.
    if (!isVisible() || isMinimized()) {
        return ScenePhase::background;
    }
    return QApplication::applicationState() == Qt::ApplicationActive ? ScenePhase::active : ScenePhase::inactive;
}

bool DashboardWindow::event(QEvent* event) {
    // Re-fitting on each layout request keeps the minimum and the list limit in step with content
    // that grows or shrinks.
    if (event->type() == QEvent::LayoutRequest) fitToScreen();
    return QWidget::event(event);
}

void DashboardWindow::fitToScreen() {
    const QLayout* column = content_->layout();
    // The room the screen leaves for the window's content, below its frame.
    const QScreen* display = screen();
    // The room is the available screen height minus the window decoration (frame height less
    // client height). For example, 1040 available with a 30-pixel title bar gives 1010. Without a
    // screen there is no limit.
    const int room = display == nullptr ? QWIDGETSIZE_MAX
                                        : display->availableGeometry().height() - (frameGeometry().height() - height());
    // The open list takes what the rest of the content leaves of that room, and scrolls.
    const QScrollArea* list = benchmarkCard_->allRowsScroll();
    // The list's own minimum is taken out of the column's, so the list's limit depends on the rest
    // of the content only. Example: room 1010 and a column minimum of 900, of which the list takes
    // 200, gives a limit of 1010 − 700 = 310.
    const int listShare = list->isVisibleTo(content_) ? list->minimumHeight() : 0;
    benchmarkCard_->setAllResultsHeightLimit(room - (column->minimumSize().height() - listShare));
    // A minimum set by hand is not raised by the layout; growing it resizes a shorter window. What
    // still does not fit the room scrolls.
    const int needed = std::min(room, std::max(kMinimumHeight, column->minimumSize().height()));
    if (minimumHeight() != needed) setMinimumHeight(needed);
    // A window taller than the room shrinks to it, and the scroll area then scrolls whatever does
    // not fit.
    if (height() > room) resize(width(), room);
}

void DashboardWindow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // A diagonal gradient with three dark stops fills the whole window on each paint.
    QLinearGradient background(rect().topLeft(), rect().bottomRight());
    background.setColorAt(0.0, style::color({0.10, 0.12, 0.14, 1}));
    background.setColorAt(0.5, style::color({0.16, 0.18, 0.22, 1}));
    background.setColorAt(1.0, style::color({0.08, 0.09, 0.11, 1}));
    painter.fillRect(rect(), background);
}

void DashboardWindow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Minimising, restoring, and gaining or losing activation can change what scenePhase()
    // returns, so listeners are told to read it again.
    if (event->type() == QEvent::WindowStateChange || event->type() == QEvent::ActivationChange) {
        emit scenePhaseChanged();
    }
}

void DashboardWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Showing, and hiding below, also change scenePhase()'s answer.
    emit scenePhaseChanged();
}

void DashboardWindow::closeEvent(QCloseEvent* event) {
    QWidget::closeEvent(event);
    // closed is emitted after the base handling, on every close event this widget receives.
    emit closed();
}

void DashboardWindow::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    emit scenePhaseChanged();
}

}  // namespace vintrel
