#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <vector>

#include "qt_window.h"
#include "toolkit/choice_message.h"

std::size_t toolkit::offer_choices(const std::string& message, const std::vector<std::string>& choices)
{
    if (choices.empty() || !qt::platform_has_screen())
        qt::report_fatal_error(message);
    QMessageBox box;
    qt::fill_fatal_message_box(box, message);
    std::vector<QPushButton*> buttons;
    for (const std::string& choice : choices)
        buttons.push_back(box.addButton(QString::fromStdString(choice), QMessageBox::AcceptRole));
    box.setDefaultButton(buttons.front());
    box.setEscapeButton(box.addButton(QMessageBox::Close));
    box.exec();
    for (std::size_t index = 0; index < buttons.size(); ++index)
        if (box.clickedButton() == buttons[index])
            return index;
    // Closed: the message again on standard error, and no second box.
    qt::report_fatal_error_without_box(message);
}
