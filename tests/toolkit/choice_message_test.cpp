// The offer of other ports on a real screen (run under Xvfb by test_choice_message.py): with
// the kernel's most ports, 16, the box lies within the screen and each button shows its whole
// label; a button taken returns its choice.
#include <QApplication>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "toolkit/choice_message.h"

namespace {

std::string hex(unsigned value)
{
    // Large enough for "0x", the eight digits of a 32-bit value and the closing null, 11 bytes in
    // all.
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", value);
    return text;
}

TEST(ChoiceMessage, EveryPortFitsTheScreenWithItsWholeLabel)
{
    // QApplication keeps references to argc and argv, so they are declared before it and outlive
    // it.
    int argc = 1;
    char name[] = "choice_message_test";
    char* argv[] = {name, nullptr};
    QApplication application(argc, argv);
    // (ports, the one taken)
    for (const auto& [ports, port_taken] : std::vector<std::pair<unsigned, std::size_t>>{{2, 1}, {16, 5}, {16, 15}}) {
        // Plain copies: the lambda below may not capture structured bindings under clang 14.
        const unsigned count = ports;
        const std::size_t taken = port_taken;
        SCOPED_TRACE(count);
        std::vector<std::string> labels;
        std::string message = "No parallel port at 888 (0x378)\n\nThis machine has parallel ports at other addresses.";
        for (unsigned port = 0; port < count; ++port) {
            // Ports lie 16 addresses apart: port 5 gets 0xE050, port 15 gets 0xE0F0.
            const std::string address = hex(0xE000 + 16 * port);
            labels.push_back("Use parport" + std::to_string(port) + " at " + address);
            message += "\n- parport" + std::to_string(port) + " at " + std::to_string(0xE000 + 16 * port) + " (" +
                       address + "): lptpanel --port " + address;
        }
        bool checked = false;
        // Queued before offer_choices blocks, so it runs inside the box's own event loop.
        // Capturing by reference works because the call returns within this same pass of the loop.
        QTimer::singleShot(0, [&] {
            QWidget* box = QApplication::activeModalWidget();
            ASSERT_NE(box, nullptr);
            // The available area leaves out panels and docks; frameGeometry below includes the
            // window's title bar and borders.
            const QRect screen = box->screen()->availableGeometry();
            EXPECT_TRUE(screen.contains(box->frameGeometry())) << "box " << box->frameGeometry().width() << "x"
                                                               << box->frameGeometry().height() << " on "
                                                               << screen.width() << "x" << screen.height();
            QPushButton* to_take = nullptr;
            int choices = 0;
            for (QPushButton* button : box->findChildren<QPushButton*>()) {
                const std::string label = button->text().toStdString();
                // A button narrower than its size hint would cut its label off.
                EXPECT_GE(button->width(), button->sizeHint().width()) << label;
                // A button's own position is relative to its parent widget, so it is mapped to the
                // box first.
                EXPECT_TRUE(box->rect().contains(QRect(button->mapTo(box, QPoint(0, 0)), button->size()))) << label;
                if (label.starts_with("Use "))
                    ++choices;
                if (label == labels[taken])
                    to_take = button;
            }
            EXPECT_EQ(choices, static_cast<int>(count));
            checked = true;
            ASSERT_NE(to_take, nullptr);
            // Comes last: the click ends the box, and the checks above need it still shown.
            to_take->click();
        });
        // The result is an index into labels: for the row {16, 5}, clicking "Use parport5 at
        // 0xE050" must give 5.
        EXPECT_EQ(toolkit::offer_choices(message, labels), taken);
        // Fails if the box returned before the timer's checks got as far as counting the choices.
        EXPECT_TRUE(checked);
    }
}

}  // namespace
