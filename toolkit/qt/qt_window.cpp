#include "qt_window.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QCheckBox>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QEvent>
#include <QSignalBlocker>
#include <QTimer>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <utility>

#include "messages/messages.h"
#include "qt_application.h"
#include "qt_box_style.h"
#include "qt_high_contrast.h"
#include "toolkit/application.h"
#include "toolkit/caption_fit.h"
#include "toolkit/fatal_message.h"
#include "toolkit/whole_commands.h"

namespace toolkit::qt {

namespace {

// Set once an error is being reported: from then on no handler runs, not even one that
// the message box's own event loop would dispatch.
bool reporting_error = false;

template <typename Handler>
void deliver(const Handler& handler) noexcept
{
    if (reporting_error)
        return;
    run_handler(handler, report_fatal_error);
}

// The panel's window is a frame named by its caption to assistive software; a plain
// QWidget would be an anonymous filler.
QAccessibleInterface* panel_window_accessible(const QString&, QObject* object)
{
    if (auto* window = dynamic_cast<Qt_Window*>(object))
        return new QAccessibleWidget(window, QAccessible::Window);
    return nullptr;
}

enum class Panel_Key { Other, Forward, Backward, Enter };

Panel_Key classify(const QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Right:
    case Qt::Key_Down: return Panel_Key::Forward;
    case Qt::Key_Left:
    case Qt::Key_Up: return Panel_Key::Backward;
    case Qt::Key_Return:
    case Qt::Key_Enter: return Panel_Key::Enter;
    default: return Panel_Key::Other;
    }
}

// Arrow keys move the focus through all controls, as Tab does, rather than Qt's own
// forward-only Up and Down.
bool move_focus_by_arrow(QWidget* control, Panel_Key key)
{
    if (key != Panel_Key::Forward && key != Panel_Key::Backward)
        return false;
    if (auto* window = dynamic_cast<Qt_Window*>(control->parentWidget()))
        window->move_focus(key == Panel_Key::Forward);
    return true;
}

// Qt repaints a released push button synchronously before it emits clicked, and on X11 that
// repaint waits for a round trip to the server: the click's first write came after it. While
// the button's updates are off that repaint is skipped; turning them on again schedules it,
// so the button looks released a moment after the handler has run.
class Repaint_After_Click {
public:
    explicit Repaint_After_Click(QWidget* button) : button_(button) { button_->setUpdatesEnabled(false); }
    ~Repaint_After_Click() { button_->setUpdatesEnabled(true); }
    Repaint_After_Click(const Repaint_After_Click&) = delete;
    Repaint_After_Click& operator=(const Repaint_After_Click&) = delete;

private:
    QWidget* button_;
};

// Enter presses the focused button, as in a dialog; outside one Qt would ignore it.
// A held key presses it once.
class Panel_Push_Button final : public QPushButton {
public:
    using QPushButton::QPushButton;

    // The room the caption needs beside the room the style leaves it, across and up, at the
    // button's size at factor 1. The style's margins are constant pixels: they do not grow
    // with the layout.
    std::pair<Caption_Room, Caption_Room> caption_rooms(QSize size) const
    {
        QStyleOptionButton option;
        initStyleOption(&option);
        option.rect = QRect(QPoint(0, 0), size);
        const QRect label = style()->subElementRect(QStyle::SE_PushButtonContents, &option, this);
        // The label is centred on its advance and line box; its ink may reach past them.
        const QFontMetrics metrics(font());
        const QRect ink = metrics.tightBoundingRect(text());
        const int advance = metrics.horizontalAdvance(text());
        const int across_overhang = std::max({0, -ink.left(), ink.right() + 1 - advance});
        const double line_middle = metrics.height() / 2.0;
        const double ink_top = metrics.ascent() + ink.top();
        const double ink_bottom = metrics.ascent() + ink.bottom() + 1;
        // One pixel of slack each way for the centring's rounding.
        const double across = advance + 2 * across_overhang + 2;
        const double up = std::ceil(2 * std::max(line_middle - ink_top, ink_bottom - line_middle)) + 2;
        // In high contrast the focus is a ring a pixel thicker than the frame, inside it: the
        // caption keeps a pixel clear of that too.
        const double focus_ring = desktop_high_contrast() ? 2 : 0;
        return {Caption_Room{across, double(size.width() - label.width()) + focus_ring, double(size.width())},
                Caption_Room{up, double(size.height() - label.height()) + focus_ring, double(size.height())}};
    }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        const Repaint_After_Click later(this);
        QPushButton::mouseReleaseEvent(event);
    }

    void keyReleaseEvent(QKeyEvent* event) override
    {
        const Repaint_After_Click later(this);
        QPushButton::keyReleaseEvent(event);
    }

    void keyPressEvent(QKeyEvent* event) override
    {
        const Panel_Key key = classify(event);
        if (key == Panel_Key::Enter) {
            if (!event->isAutoRepeat())
                click();
        } else if (!move_focus_by_arrow(this, key)) {
            QPushButton::keyPressEvent(event);
            return;
        }
        event->accept();
    }
};

Qt::CheckState to_qt(std::int16_t value)
{
    switch (require_check_box_value(value)) {
    case Checked: return Qt::Checked;
    case Grayed: return Qt::PartiallyChecked;
    default: return Qt::Unchecked;
    }
}

std::int16_t from_qt(Qt::CheckState state)
{
    switch (state) {
    case Qt::Unchecked: return Unchecked;
    case Qt::Checked: return Checked;
    case Qt::PartiallyChecked: return Grayed;
    }
    return Unchecked;
}

constexpr double box_gap = 1;

// Qt's own tristate cycle would step a user's click through grayed; here a click only
// toggles between unchecked and checked, and a grayed box becomes checked.
// Enter on a box does nothing, and goes no further (no group command runs).
class Panel_Check_Box final : public QCheckBox {
public:
    using QCheckBox::QCheckBox;

    // The room the style's box and mark need beside the room the layout gives them (size: what
    // shows of the box), across and up: a style whose box is larger would have it cut.
    std::pair<Caption_Room, Caption_Room> mark_rooms(QSize size) const
    {
        QStyleOptionButton option;
        initStyleOption(&option);
        const int across = style()->pixelMetric(QStyle::PM_IndicatorWidth, &option, this);
        const int up = style()->pixelMetric(QStyle::PM_IndicatorHeight, &option, this);
        // A pixel between two boxes' rooms, so that they do not run into each other (what a style
        // draws of a box is no larger than its room). Whole pixels at any factor: the places are
        // rounded one by one, so a step of at least the room and its gap stays that once rounded.
        return {Caption_Room{double(across), box_gap, double(size.width())}, Caption_Room{double(up), 0, double(size.height())}};
    }

protected:
    void nextCheckState() override { setCheckState(to_qt(value_after_user_toggle(from_qt(checkState())))); }

    // The caption names the box for the program alone: none of it shows, however much room a
    // grown layout gives the box.
    void paintEvent(QPaintEvent*) override
    {
        QStylePainter painter(this);
        QStyleOptionButton option;
        initStyleOption(&option);
        option.text.clear();
        painter.drawControl(QStyle::CE_CheckBox, option);
    }

    void keyPressEvent(QKeyEvent* event) override
    {
        const Panel_Key key = classify(event);
        if (key != Panel_Key::Enter && !move_focus_by_arrow(this, key)) {
            QCheckBox::keyPressEvent(event);
            return;
        }
        event->accept();
    }
};

}  // namespace

class Qt_Window::Boxes final : public Check_Box_Array {
public:
    std::int16_t Value(std::int16_t Index) const override { return from_qt(box(Index)->checkState()); }

    // QCheckBox emits its state change synchronously on a real change only, for the program's
    // sets as for the user's clicks: that signal is the Click.
    void Set_Value(std::int16_t Index, std::int16_t Value) override { box(Index)->setCheckState(to_qt(Value)); }

    // The box's signals held back: no Click. Its accessible state still changes, which Qt tells
    // assistive software in setCheckState itself.
    void Show_Value(std::int16_t Index, std::int16_t Value) override
    {
        QCheckBox* shown = box(Index);
        const QSignalBlocker held(shown);
        shown->setCheckState(to_qt(require_check_box_value(Value)));
    }

    QCheckBox* box(std::int16_t Index) const { return boxes[check_box_slot(Index, boxes.size())]; }

    std::vector<QCheckBox*> boxes;
};

Qt_Window::Qt_Window(const Window_Description& description)
{
    static const bool factory_installed = (QAccessible::installFactory(panel_window_accessible), true);
    (void)factory_installed;
    const QScreen* screen = QGuiApplication::primaryScreen();
    dpi_x_ = screen ? screen->logicalDotsPerInchX() : 96.0;
    dpi_y_ = screen ? screen->logicalDotsPerInchY() : 96.0;
    setWindowTitle(QString::fromStdString(description.caption));
    // A box's tooltip shows whether or not the window is active, as on Windows.
    setAttribute(Qt::WA_AlwaysShowToolTips);
    client_width_ = description.client_width;
    client_height_ = description.client_height;
    resize(twips_to_pixels(client_width_, dpi_x_), twips_to_pixels(client_height_, dpi_y_));
}

Qt_Window::~Qt_Window() = default;

QRect Qt_Window::to_pixels(Twips_Rect rect) const
{
    const double x = dpi_x_ * scale_;
    const double y = dpi_y_ * scale_;
    return {twips_to_pixels(rect.Left, x), twips_to_pixels(rect.Top, y), twips_to_pixels(rect.Width, x),
            twips_to_pixels(rect.Height, y)};
}

void Qt_Window::place_all()
{
    resize(twips_to_pixels(client_width_, dpi_x_ * scale_), twips_to_pixels(client_height_, dpi_y_ * scale_));
    for (std::size_t slot = 0; slot < controls_.size(); ++slot)
        controls_[slot]->setGeometry(to_pixels(control_rects_[slot]));
}

void Qt_Window::fit_captions()
{
    double scale = 1.0;
    for (std::size_t slot = 0; slot < controls_.size(); ++slot) {
        Twips_Rect rect = control_rects_[slot];
        // Where the next control of the row starts inside this one (the boxes overlap by a
        // little), what shows of this one ends there.
        for (const Twips_Rect& other : control_rects_)
            if (other.Top == rect.Top && other.Left > rect.Left && other.Left < rect.Left + rect.Width)
                rect.Width = other.Left - rect.Left;
        const QSize size(twips_to_pixels(rect.Width, dpi_x_), twips_to_pixels(rect.Height, dpi_y_));
        std::pair<Caption_Room, Caption_Room> rooms;
        if (auto* button = dynamic_cast<Panel_Push_Button*>(controls_[slot]))
            rooms = button->caption_rooms(size);
        else if (auto* box = dynamic_cast<Panel_Check_Box*>(controls_[slot]))
            rooms = box->mark_rooms(size);
        else
            continue;
        // The height is held to the same rule as the width: a caption cut at the top or bottom
        // is no more whole than one cut at the side.
        scale = std::max(scale, caption_fit_scale({rooms.first, rooms.second}));
    }
    if (scale == scale_)
        return;
    scale_ = scale;
    place_all();
}

void Qt_Window::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // Once every control has the new font too: Qt tells them one after another.
    if (event->type() == QEvent::FontChange && !controls_.empty())
        QMetaObject::invokeMethod(this, [this] { fit_captions(); }, Qt::QueuedConnection);
}

void Qt_Window::paintEvent(QPaintEvent* event)
{
    QWidget::paintEvent(event);
    if (icon_set_)
        return;
    icon_set_ = true;
    // Queued: it runs once this frame, the children's paint included, has gone to the screen.
    QMetaObject::invokeMethod(this, [] { QApplication::setWindowIcon(application_icon()); }, Qt::QueuedConnection);
}

void Qt_Window::add_push_button(const std::string& caption, Twips_Rect rect, Click_Handler on_click)
{
    auto* button = new Panel_Push_Button(QString::fromStdString(caption), this);
    button->setStyle(visible_controls_style());
    button->setGeometry(to_pixels(rect));
    QObject::connect(button, &QPushButton::clicked, button, [handler = std::move(on_click)] { deliver(handler); });
    controls_.push_back(button);
    control_rects_.push_back(rect);
}

Check_Box_Array& Qt_Window::add_check_box_array(const std::string& caption, const std::vector<Twips_Rect>& rects,
                                                const std::vector<std::string>& hints, const std::string& note,
                                                Indexed_Click_Handler on_click)
{
    require_one_hint_per_box(rects, hints);
    boxes_ = std::make_unique<Boxes>();
    auto handler = std::make_shared<Indexed_Click_Handler>(std::move(on_click));
    for (std::size_t slot = 0; slot < rects.size(); ++slot) {
        auto* box = new Panel_Check_Box(QString::fromStdString(caption), this);
        box->setStyle(visible_controls_style());
        box->setGeometry(to_pixels(rects[slot]));
        const QString hint = QString::fromStdString(hints[slot]);
        box->setAccessibleName(hint);
        if (note.empty()) {
            box->setToolTip(hint);
        } else {
            box->setAccessibleDescription(QString::fromStdString(note));
            box->setToolTip(hint + QLatin1Char('\n') + QString::fromStdString(note));
        }
        const auto index = static_cast<std::int16_t>(slot + 1);
#if QT_VERSION >= QT_VERSION_CHECK(6, 7, 0)
        QObject::connect(box, &QCheckBox::checkStateChanged, box,
                         [handler, index](Qt::CheckState) { deliver([&] { (*handler)(index); }); });
#else
        QObject::connect(box, &QCheckBox::stateChanged, box, [handler, index](int) { deliver([&] { (*handler)(index); }); });
#endif
        boxes_->boxes.push_back(box);
        controls_.push_back(box);
        control_rects_.push_back(rects[slot]);
    }
    return *boxes_;
}

QCheckBox* Qt_Window::check_box(std::int16_t index) const
{
    return boxes_->box(index);
}

void Qt_Window::move_focus(bool forward)
{
    const auto count = controls_.size();
    if (count == 0)
        return;
    std::size_t slot = 0;
    while (slot < count && controls_[slot] != focusWidget())
        ++slot;
    controls_[next_focus_slot(slot, count, forward)]->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
}

std::unique_ptr<Qt_Window> create_window(Form& form)
{
    std::unique_ptr<Qt_Window> window;
    deliver([&] {
        window = std::make_unique<Qt_Window>(form.describe());
        form.create_controls(*window);
        if (!window->controls().empty())
            window->controls().front()->setFocus();
    });
    deliver([&] { form.Form_Load(); });
    // After the start-up write: the fit loads the user's font, which the first paint would
    // load anyway, and the port's lines need not wait for it.
    deliver([&] { window->fit_captions(); });
    return window;
}

namespace {

// Runs then once, in the loop's turn after the window's first paint, else after a second.
class After_First_Paint final : public QObject {
public:
    After_First_Paint(QWidget& window, std::function<void()> then) : window_(window), then_(std::move(then))
    {
        window_.installEventFilter(this);
        QTimer::singleShot(1000, this, [this] { run(); });
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            QTimer::singleShot(0, this, [this] { run(); });
        return false;
    }

private:
    void run()
    {
        if (done_)
            return;
        done_ = true;
        window_.removeEventFilter(this);
        then_();
    }

    QWidget& window_;
    std::function<void()> then_;
    bool done_ = false;
};

}  // namespace

int run_window(Form& form, const std::function<void()>& once_shown)
{
    auto window = create_window(form);
    window->show();
    // Once the first frame is painted (or after a second, for a window nobody paints): what
    // runs then does not hold back the window's first frame.
    std::unique_ptr<After_First_Paint> after_paint;
    if (once_shown)
        after_paint = std::make_unique<After_First_Paint>(*window, [&once_shown] { deliver(once_shown); });
    return QApplication::exec();
}

QString rich_text_with_whole_commands(const std::string& text)
{
    const auto plain = [&text](std::size_t begin, std::size_t end) {
        return QString::fromStdString(text.substr(begin, end - begin)).toHtmlEscaped().replace(u'\n', QStringLiteral("<br>"));
    };
    QString rich;
    std::size_t at = 0;
    for (const Text_Span span : whole_commands(text)) {
        // nowrap keeps the blanks from breaking; a word joiner after each hyphen and slash keeps
        // the line from breaking there ("--port", "/proc/sys/"), and shows nothing.
        QString whole = plain(span.begin, span.end);
        for (const char16_t breaks_after : {u'-', u'/', u'\\'})
            whole.replace(QChar(breaks_after), QString(QChar(breaks_after)) + QChar(0x2060));
        rich += plain(at, span.begin) + QStringLiteral("<span style=\"white-space:nowrap\">") + whole +
                QStringLiteral("</span>");
        at = span.end;
    }
    return rich + plain(at, text.size());
}

void fill_fatal_message_box(QMessageBox& box, const std::string& message)
{
    const Fatal_Message parts = split_fatal_message(message);
    box.setIcon(QMessageBox::Critical);
    box.setTextFormat(Qt::PlainText);
    box.setWindowTitle(QStringLiteral("lptpanel"));
    box.setText(QString::fromStdString(parts.headline.empty() ? parts.detail : parts.headline));
    box.setInformativeText(parts.headline.empty() ? QString() : QString::fromStdString(parts.detail));
    // The detail, where it breaks into lines, is shown in a label of the same place and kind
    // whose rich text keeps its commands and paths whole; the box keeps its plain text.
    auto* plain = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
    auto* grid = qobject_cast<QGridLayout*>(box.layout());
    if (parts.headline.empty() || !plain || !grid || grid->indexOf(plain) < 0)
        return;
    auto* whole = new QLabel(rich_text_with_whole_commands(parts.detail), &box);
    whole->setObjectName(QStringLiteral("lptpanel_detail"));
    whole->setTextFormat(Qt::RichText);
    whole->setWordWrap(true);
    whole->setAlignment(plain->alignment());
    whole->setTextInteractionFlags(plain->textInteractionFlags());
    whole->setOpenExternalLinks(false);
    whole->setAccessibleName(plain->text());
    delete grid->replaceWidget(plain, whole);
    plain->hide();
}

bool platform_has_screen()
{
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

namespace {

[[noreturn]] void report_fatal(const std::string& message, bool box_wanted)
{
    if (reporting_error)
        std::_Exit(EXIT_FAILURE);
    reporting_error = true;
    // Take the panel off the screen first: it must not show states the port does not have.
    for (QWidget* window : QApplication::topLevelWidgets())
        window->hide();
    messages::print_error_line(standard_error_line(message));
    if (box_wanted && platform_has_screen()) {
        QMessageBox box;
        fill_fatal_message_box(box, message);
        box.exec();
    }
    std::fflush(stdout);
    std::_Exit(EXIT_FAILURE);
}

}  // namespace

void report_fatal_error(const std::string& message)
{
    report_fatal(message, true);
}

void report_fatal_error_without_box(const std::string& message)
{
    report_fatal(message, false);
}

}  // namespace toolkit::qt

int toolkit::run_application(Form& start_up_form, const std::function<void()>& once_shown)
{
    const auto application = qt::start_application();
    return qt::run_window(start_up_form, once_shown);
}

void toolkit::report_fatal(const std::string& message)
{
    qt::report_fatal_error(message);
}

bool toolkit::ending_on_error()
{
    return qt::reporting_error;
}
