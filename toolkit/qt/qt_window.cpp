#include "qt_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>

#include "toolkit/application.h"

namespace toolkit::qt {

namespace {

template <typename Handler>
void deliver(const Handler& handler) noexcept
{
    run_handler(handler, report_fatal_error);
}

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

// Qt's own tristate cycle would step a user's click through grayed; here a click only
// toggles between unchecked and checked, and a grayed box becomes checked.
class Panel_Check_Box final : public QCheckBox {
public:
    using QCheckBox::QCheckBox;

protected:
    void nextCheckState() override { setCheckState(to_qt(value_after_user_toggle(from_qt(checkState())))); }
};

}  // namespace

class Qt_Window::Boxes final : public Check_Box_Array {
public:
    std::int16_t Value(std::int16_t Index) const override { return from_qt(box(Index)->checkState()); }

    // QCheckBox emits stateChanged synchronously on a real change only, for the program's
    // sets as for the user's clicks: that signal is the Click.
    void Set_Value(std::int16_t Index, std::int16_t Value) override { box(Index)->setCheckState(to_qt(Value)); }

    QCheckBox* box(std::int16_t Index) const { return boxes[check_box_slot(Index, boxes.size())]; }

    std::vector<QCheckBox*> boxes;
};

Qt_Window::Qt_Window(const Window_Description& description)
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    dpi_x_ = screen ? screen->logicalDotsPerInchX() : 96.0;
    dpi_y_ = screen ? screen->logicalDotsPerInchY() : 96.0;
    setWindowTitle(QString::fromStdString(description.caption));
    resize(twips_to_pixels(description.client_width, dpi_x_), twips_to_pixels(description.client_height, dpi_y_));
}

Qt_Window::~Qt_Window() = default;

QRect Qt_Window::to_pixels(Twips_Rect rect) const
{
    return {twips_to_pixels(rect.Left, dpi_x_), twips_to_pixels(rect.Top, dpi_y_),
            twips_to_pixels(rect.Width, dpi_x_), twips_to_pixels(rect.Height, dpi_y_)};
}

void Qt_Window::add_push_button(const std::string& caption, Twips_Rect rect, Click_Handler on_click)
{
    auto* button = new QPushButton(QString::fromStdString(caption), this);
    button->setGeometry(to_pixels(rect));
    QObject::connect(button, &QPushButton::clicked, button, [handler = std::move(on_click)] { deliver(handler); });
    controls_.push_back(button);
}

Check_Box_Array& Qt_Window::add_check_box_array(const std::string& caption, const std::vector<Twips_Rect>& rects,
                                                Indexed_Click_Handler on_click)
{
    boxes_ = std::make_unique<Boxes>();
    auto handler = std::make_shared<Indexed_Click_Handler>(std::move(on_click));
    for (std::size_t slot = 0; slot < rects.size(); ++slot) {
        auto* box = new Panel_Check_Box(QString::fromStdString(caption), this);
        box->setGeometry(to_pixels(rects[slot]));
        const auto index = static_cast<std::int16_t>(slot + 1);
        QObject::connect(box, &QCheckBox::stateChanged, box, [handler, index](int) { deliver([&] { (*handler)(index); }); });
        boxes_->boxes.push_back(box);
        controls_.push_back(box);
    }
    return *boxes_;
}

QCheckBox* Qt_Window::check_box(std::int16_t index) const
{
    return boxes_->box(index);
}

std::unique_ptr<Qt_Window> create_window(Form& form)
{
    auto window = std::make_unique<Qt_Window>(form.describe());
    form.create_controls(*window);
    if (!window->controls().empty())
        window->controls().front()->setFocus();
    deliver([&] { form.Form_Load(); });
    return window;
}

void report_fatal_error(const std::string& message)
{
    // Take the panel off the screen first: it must not show states the port does not have.
    for (QWidget* window : QApplication::topLevelWidgets())
        window->hide();
    std::fprintf(stderr, "lptpanel: %s\n", message.c_str());
    std::fflush(stderr);
    const QString platform = QGuiApplication::platformName();
    if (platform != QLatin1String("offscreen") && platform != QLatin1String("minimal"))
        QMessageBox::critical(nullptr, QStringLiteral("lptpanel"), QString::fromStdString(message));
    std::fflush(stdout);
    std::_Exit(EXIT_FAILURE);
}

}  // namespace toolkit::qt

int toolkit::run_application(Form& start_up_form)
{
    static int argc = 1;
    static char program_name[] = "lptpanel";
    static char* argv[] = {program_name, nullptr};
    QApplication application(argc, argv);
    auto window = qt::create_window(start_up_form);
    window->show();
    return QApplication::exec();
}
