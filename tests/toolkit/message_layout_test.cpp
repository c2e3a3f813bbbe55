// The start-up messages as their message box lays them out on a real screen (run under Xvfb by
// test_choice_message.py, in each language): no command or path the message names is broken
// over two lines at the box's own width.
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QTimer>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "messages/messages.h"
#include "port/ppdev_messages.h"
#include "port/ppdev_permission.h"
#include "port/ppdev_ports.h"
#include "toolkit/qt/qt_window.h"
#include "toolkit/whole_commands.h"

namespace {

TEST(WholeCommands, FindsCommandsAndPathsAndLeavesTheSentence)
{
    // (text, what is kept whole)
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases{
        {"Load the driver: sudo modprobe ppdev", {"sudo modprobe ppdev"}},
        {"Add yourself: sudo usermod -aG lp $USER, then log in again.", {"sudo usermod -aG lp $USER"}},
        {"load the drivers: sudo modprobe parport_pc ppdev.\nTo try: lptpanel --simulate",
         {"sudo modprobe parport_pc ppdev", "lptpanel --simulate"}},
        {"- parport1 at 57360 (0xE010): lptpanel --port 0xE010", {"lptpanel --port 0xE010"}},
        {"/dev/parport0, the parallel port at 888 (0x378), does not exist.", {"/dev/parport0"}},
        {"Cannot read ~/.config/lptpanel/lptpanel.conf: it is a folder.", {"~/.config/lptpanel/lptpanel.conf"}},
        {"\xE2\x80\x9E/dev/parport0\xE2\x80\x9C gibt es nicht", {"/dev/parport0"}},
        {"C:\\Program Files\\lptpanel\\inpout32.dll could not be loaded: the module.",
         {"C:\\Program Files\\lptpanel\\inpout32.dll"}},
        {"the I/O address 888 and/or none", {}},
    };
    for (const auto& [text, expected] : cases) {
        std::vector<std::string> found;
        for (const toolkit::Text_Span span : toolkit::whole_commands(text))
            found.push_back(text.substr(span.begin, span.end - span.begin));
        EXPECT_EQ(found, expected) << text;
    }
}

// The messages that tell the user what to type, from the port layer, in the user's language.
std::vector<std::string> messages_with_commands()
{
    port::Permission_Refusal refusal;
    refusal.reason = port::Permission_Refusal::Reason::not_in_ports_group;
    refusal.user = "somebody";
    refusal.group = "lp";
    refusal.mode = 020660;
    port::Port_List none;
    none.proc_missing = true;
    port::Port_List two;
    two.ports = {{"parport0", 0x278, 0}, {"parport1", 0xE010, 0}};
    const port::Ppdev_Paths paths;
    return {
        port::ppdev_not_loaded_message({"/dev/parport0", 0x378, false}),
        port::no_permission_message({"/dev/parport0", 0x378, false}, refusal),
        port::no_port_at_address_message(port::Io_Address{888}, none, paths),
        port::no_port_at_address_message(port::Io_Address{888}, two, paths),
        port::no_driver_message({"/dev/parport0", 0x378, false}, 6),
        port::device_missing_message("/dev/parport7", none, paths),
    };
}

// The lines a label shows its rich text in: the label's font, at its width.
std::vector<QString> shown_lines(const QLabel& label)
{
    QTextDocument document;
    document.setDefaultFont(label.font());
    document.setDocumentMargin(0);
    document.setHtml(label.text());
    document.setTextWidth(label.contentsRect().width());
    document.size();  // lays it out
    std::vector<QString> lines;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        const QTextLayout* layout = block.layout();
        for (int index = 0; index < layout->lineCount(); ++index) {
            const QTextLine line = layout->lineAt(index);
            // A blank kept from breaking is a no-break space in the document, a hyphen one
            // followed by a word joiner; neither shows.
            lines.push_back(block.text().mid(line.textStart(), line.textLength()).replace(QChar::Nbsp, u' ').remove(QChar(0x2060)));
        }
    }
    return lines;
}

TEST(MessageLayout, NoCommandOrPathBrokenAtTheBoxsWidth)
{
    messages::use_users_language();
    int argc = 1;
    char name[] = "message_layout_test";
    char* argv[] = {name, nullptr};
    QApplication application(argc, argv);
    for (const std::string& message : messages_with_commands()) {
        SCOPED_TRACE(message);
        QMessageBox box;
        toolkit::qt::fill_fatal_message_box(box, message);
        QTimer::singleShot(0, &box, [&] {
            const auto* detail = box.findChild<QLabel*>(QStringLiteral("lptpanel_detail"));
            ASSERT_NE(detail, nullptr);
            const std::vector<QString> lines = shown_lines(*detail);
            // The premise: the box breaks the detail's lines itself.
            EXPECT_GT(lines.size(), 1u);
            const std::string plain = message.substr(message.find("\n\n") + 2);
            for (const toolkit::Text_Span span : toolkit::whole_commands(plain)) {
                const QString whole = QString::fromStdString(plain.substr(span.begin, span.end - span.begin));
                bool on_one_line = false;
                for (const QString& line : lines)
                    on_one_line = on_one_line || line.contains(whole);
                EXPECT_TRUE(on_one_line) << whole.toStdString() << " is broken over two lines";
            }
            box.done(0);
        });
        box.exec();
    }
}

}  // namespace
