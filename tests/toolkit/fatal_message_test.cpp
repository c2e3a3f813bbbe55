// How a message that ends the program is split for the message box and folded for standard error.
#include <gtest/gtest.h>

#include "toolkit/fatal_message.h"

namespace {

TEST(FatalMessage, SplitsAtTheFirstBlankLineAndFoldsToOneLine)
{
    const struct {
        const char* message;
        const char* headline;
        const char* detail;
        const char* line;
    } cases[] = {
        {"No parallel port at 888 (0x378)\n\nThe machine lists none.\nTry: lptpanel --simulate",
         "No parallel port at 888 (0x378)", "The machine lists none.\nTry: lptpanel --simulate",
         "lptpanel: No parallel port at 888 (0x378): The machine lists none. Try: lptpanel --simulate\n"},
        // No blank line: all detail, as the messages were before they had headlines.
        {"the port is gone", "", "the port is gone", "lptpanel: the port is gone\n"},
        {"looked in:\nC:\\lptpanel\nC:\\windows\\system32\n", "", "looked in:\nC:\\lptpanel\nC:\\windows\\system32\n",
         "lptpanel: looked in: C:\\lptpanel C:\\windows\\system32\n"},
        // More blank lines, blanks around the breaks, Windows line ends: each break is one space.
        {"Busy\n\n\nheld by another program;  \n   wait\r\n\r\nor stop it", "Busy",
         "held by another program;  \n   wait\r\n\r\nor stop it",
         "lptpanel: Busy: held by another program; wait or stop it\n"},
        {"Headline only\n\n", "Headline only", "", "lptpanel: Headline only\n"},
        {"", "", "", "lptpanel: \n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const toolkit::Fatal_Message parts = toolkit::split_fatal_message(c.message);
        EXPECT_EQ(parts.headline, c.headline);
        EXPECT_EQ(parts.detail, c.detail);
        EXPECT_EQ(toolkit::standard_error_line(c.message), c.line);
    }
}

}  // namespace
