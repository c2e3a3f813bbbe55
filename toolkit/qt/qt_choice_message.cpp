#include <QApplication>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QMessageBox>
#include <QPushButton>
#include <optional>
#include <vector>

#include "qt_window.h"
#include "toolkit/choice_message.h"

namespace {

// QMessageBox puts every button in one row, which for the kernel's 16 ports is wider than any
// screen and cuts each label: the choices go in a grid of this many columns instead.
constexpr int choice_columns = 4;

}  // namespace

std::size_t toolkit::offer_choices(const std::string& message, const std::vector<std::string>& choices)
{
    if (choices.empty() || !qt::platform_has_screen())
        qt::report_fatal_error(message);
    QMessageBox box;
    qt::fill_fatal_message_box(box, message);
    box.setEscapeButton(box.addButton(QMessageBox::Close));

    auto* grid_holder = new QWidget;
    auto* grid = new QGridLayout(grid_holder);
    grid->setContentsMargins(0, 0, 0, 0);
    std::optional<std::size_t> taken;
    std::vector<QPushButton*> buttons;
    const int columns = std::min(choice_columns, static_cast<int>(choices.size()));
    for (std::size_t index = 0; index < choices.size(); ++index) {
        auto* button = new QPushButton(QString::fromStdString(choices[index]), grid_holder);
        const int at = static_cast<int>(index);
        grid->addWidget(button, at / columns, at % columns);
        QObject::connect(button, &QPushButton::clicked, &box, [&box, &taken, index] {
            taken = index;
            box.done(QDialog::Accepted);
        });
        buttons.push_back(button);
    }
    // Above the box's own button row.
    auto* layout = qobject_cast<QGridLayout*>(box.layout());
    auto* button_box = box.findChild<QDialogButtonBox*>();
    int row = 0, column = 0, row_span = 0, column_span = 0;
    if (layout && button_box && layout->indexOf(button_box) >= 0) {
        layout->getItemPosition(layout->indexOf(button_box), &row, &column, &row_span, &column_span);
        layout->removeWidget(button_box);
        layout->addWidget(grid_holder, row, column, 1, column_span);
        layout->addWidget(button_box, row + 1, column, row_span, column_span);
    } else {
        box.layout()->addWidget(grid_holder);
    }
    // Enter takes the first; Tab goes through the choices in order, then Close.
    buttons.front()->setDefault(true);
    buttons.front()->setFocus();
    box.exec();
    if (taken)
        return *taken;
    // Closed: the message again on standard error, and no second box.
    qt::report_fatal_error_without_box(message);
}
