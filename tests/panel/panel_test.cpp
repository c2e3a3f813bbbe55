// The panel through the real Qt widgets, with a port that records every write.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>
#include <QTimer>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "panel/form1.h"
#include "recording_port.h"
#include "scenario_table.h"
#include "tests/support/test_language.h"
#include "toolkit/qt/qt_window.h"

namespace {

// Turns a sequence into one line, so that a failed comparison shows both sequences whole. The
// space after the last value does no harm, as both sides of a comparison pass through here.
std::string describe(const std::vector<int>& values)
{
    std::ostringstream text;
    for (int value : values)
        text << value << ' ';
    return text.str();
}

class Panel : public ::testing::Test {
protected:
    void SetUp() override { start(); }

    // Puts a new panel on a new recording port. The port has to be installed before the form and
    // window are made, because the start-up write has already happened when this returns. Clearing
    // writes first makes that write index 0, on which the tests count.
    void start()
    {
        writes.clear();
        auto recording = std::make_unique<Recording_Port>(writes);
        port = recording.get();
        port::install_port_library(std::move(recording));
        form = std::make_unique<Form1>();
        window = toolkit::qt::create_window(*form);
    }

    void show()
    {
        window->show();
        window->activateWindow();
        // Key presses and focus checks need an active window. A failed ASSERT leaves only this
        // function, not the test that called it.
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }

    // The cast holds only for the captions of the two push buttons. The check boxes share the
    // caption "Check1" and are reached through box() instead.
    QPushButton* button(const char* caption) const
    {
        for (auto* control : window->controls())
            if (control->text() == QLatin1String(caption))
                return static_cast<QPushButton*>(control);
        throw std::invalid_argument(caption);
    }

    // k runs from 1 to 8. Box k stands for data bit k - 1, so box 3 has the weight 4.
    QCheckBox* box(int k) const { return window->check_box(static_cast<std::int16_t>(k)); }

    // Takes the step names of the scenario table: "ein", "aus", or "box" and a number, where
    // substr(3) turns "box3" into "3". The click is delivered before mouseClick returns, so its
    // writes can be compared at once.
    void click(const std::string& step)
    {
        if (step == "ein")
            QTest::mouseClick(button("Alle - Ein"), Qt::LeftButton);
        else if (step == "aus")
            QTest::mouseClick(button("Alle - Aus"), Qt::LeftButton);
        else
            QTest::mouseClick(box(std::stoi(step.substr(3))), Qt::LeftButton);
    }

    // Callers note writes.size() before an action and pass it here to get the values which that
    // action wrote. With no write since then the result is empty.
    std::vector<int> values_since(std::size_t first) const
    {
        std::vector<int> values;
        for (std::size_t i = first; i < writes.size(); ++i)
            values.push_back(writes[i].value);
        return values;
    }

    std::vector<Port_Write> writes;
    Recording_Port* port = nullptr;
    // Declared before window, so it is destroyed after it: the window is made from a reference to
    // this form.
    std::unique_ptr<Form1> form;
    std::unique_ptr<toolkit::qt::Qt_Window> window;
};

TEST_F(Panel, StartUpWritesAllOffOnceBeforeTheWindowShows)
{
    // The test runs on what SetUp left and never calls show(), so whatever is recorded here was
    // written before the window became visible.
    std::vector<int> values;
    for (const auto& write : writes) {
        EXPECT_EQ(write.address, 888);
        values.push_back(write.value);
    }
    EXPECT_EQ(describe(values), describe(load_startup_writes(LPTPANEL_SCENARIOS)));
    EXPECT_FALSE(window->isVisible());
    for (int k = 1; k <= 8; ++k) {
        EXPECT_EQ(box(k)->checkState(), Qt::Unchecked) << "box " << k;
        EXPECT_EQ(form->Bit_Weight(k), 0) << "weight " << k;
    }
}

TEST_F(Panel, EveryScenarioWritesItsSequenceThroughRealClicks)
{
    for (const auto& scenario : load_scenarios(LPTPANEL_SCENARIOS)) {
        SCOPED_TRACE(scenario.name);
        // The old window goes first, because start() replaces the form before it replaces the
        // window.
        window.reset();
        start();
        show();
        // Steps build on each other: the boxes keep their state from one step to the next, and
        // scenario.writes[step] holds just the values which that step adds.
        for (std::size_t step = 0; step < scenario.steps.size(); ++step) {
            const auto first = writes.size();
            click(scenario.steps[step]);
            EXPECT_EQ(describe(values_since(first)), describe(scenario.writes[step])) << "step " << scenario.steps[step];
        }
        for (const auto& write : writes)
            ASSERT_EQ(write.address, 888);
        // The boxes, the stored weights and the last write agree.
        int on_bits = 0;
        for (int k = 1; k <= 8; ++k) {
            const bool checked = box(k)->checkState() == Qt::Checked;
            EXPECT_EQ(form->Bit_Weight(k), checked ? 1 << (k - 1) : 0) << "weight " << k;
            on_bits |= checked ? 1 << (k - 1) : 0;
        }
        // A checked box pulls its bit to 0, so the byte is the complement of the weights: boxes 1
        // and 3 on give 255 - 5 = 250. Thanks to the start-up write there is a last value even if
        // a scenario has no steps.
        EXPECT_EQ(writes.back().value, 255 - on_bits);
    }
}

TEST_F(Panel, GroupCommandsLeaveTheCounterPastTheLastBox)
{
    show();
    click("ein");
    // The form's counter runs over boxes 1 to 8 and stays one past the end, also after the nested
    // Click handlers that a group command sets off.
    EXPECT_EQ(form->Box_Counter, 9);
    click("aus");
    EXPECT_EQ(form->Box_Counter, 9);
}

TEST_F(Panel, KeyboardFollowsTheFocusOrderAndSpaceActs)
{
    show();
    const auto& controls = window->controls();
    ASSERT_EQ(controls.size(), 10u);
    EXPECT_EQ(QApplication::focusWidget(), button("Alle - Ein"));
    std::vector<QWidget*> expected_order = {button("Alle - Ein"), button("Alle - Aus")};
    for (int k = 1; k <= 8; ++k)
        expected_order.push_back(box(k));
    // Ten tabs for ten controls: the remainder turns the tenth into index 0, which checks that the
    // focus wraps round to the first button.
    for (std::size_t i = 1; i <= expected_order.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), expected_order[i % expected_order.size()]) << "after " << i << " tabs";
    }

    // Focus is back on "Alle - Ein": Space runs the command; then Space on box 3 unchecks it.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    // One write came from the start. Of the 65 that follow, 64 are eight boxes turning on with
    // eight writes for each change, and one is the command's own.
    EXPECT_EQ(writes.size(), 1u + 65u);
    EXPECT_EQ(writes.back().value, 0);
    // Four tabs from "Alle - Ein" pass "Alle - Aus", box 1 and box 2, and end on box 3.
    for (int i = 0; i < 4; ++i)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), box(3));
    const auto first = writes.size();
    QTest::keyClick(box(3), Qt::Key_Space);
    // A Click goes through the eight boxes in order, brings one stored weight up to date and
    // writes the sum at each. Boxes 1 and 2 come before the changed box, so the first two writes
    // still carry the old 0; from box 3 on its weight 4 is gone and the value is 4.
    EXPECT_EQ(describe(values_since(first)), describe({0, 0, 4, 4, 4, 4, 4, 4}));
    EXPECT_EQ(box(3)->checkState(), Qt::Unchecked);
}

TEST_F(Panel, AGrayedBoxCountsAsOffAndAClickChecksIt)
{
    show();
    auto& boxes = form->Check1();
    boxes.Set_Value(3, toolkit::Grayed);  // a change: raises Click
    // Index 0 is the start-up write. Gray adds no weight, so the eight writes of this Click repeat
    // the 255 that was already on the port.
    EXPECT_EQ(describe(values_since(1)), describe({255, 255, 255, 255, 255, 255, 255, 255}));
    EXPECT_EQ(form->Bit_Weight(3), 0);

    const auto before_click = writes.size();
    click("box3");
    EXPECT_EQ(boxes.Value(3), toolkit::Checked);
    // The same pass as for an unchecked box: two writes of the old 255, then 255 - 4 = 251 from
    // box 3 on.
    EXPECT_EQ(describe(values_since(before_click)), describe({255, 255, 251, 251, 251, 251, 251, 251}));

    const auto before_gray = writes.size();
    boxes.Set_Value(3, toolkit::Grayed);
    EXPECT_EQ(describe(values_since(before_gray)), describe({251, 251, 255, 255, 255, 255, 255, 255}));
    boxes.Set_Value(3, toolkit::Grayed);  // no change: no Click
    EXPECT_EQ(writes.size(), before_gray + 8);
}

TEST_F(Panel, IndexMakesNoDifference)
{
    show();
    box(6)->setCheckState(Qt::Checked);  // sets the state and raises Click for 6
    const auto after_set = writes.size();
    // The handler is called directly, with no box changed. Whatever index it gets, it reads all
    // eight boxes again.
    for (std::int16_t index = 1; index <= 8; ++index)
        form->Check1_Click(index);
    const auto values = values_since(after_set);
    // Eight calls of eight writes make 64. Box 6 has the weight 32, and as its stored weight is
    // already up to date, no old value comes first.
    EXPECT_EQ(values, std::vector<int>(64, 255 - 32));
}

// A script's byte through the running panel: one write, then the boxes and weights follow it
// without a Click (no write of their own), and a click goes on from it.
TEST_F(Panel, AScriptsPatternIsOneWriteAndTheBoxesFollowIt)
{
    show();
    // 0x0F comes twice: once from the start-up state, and at the end, after other patterns, to
    // leave a known state for the click below.
    for (const int pattern : {0x0F, 0x00, 0xFF, 0x7E, 0x0F}) {
        SCOPED_TRACE(pattern);
        const auto first = writes.size();
        form->Script_Output(static_cast<std::uint8_t>(pattern));
        EXPECT_EQ(describe(values_since(first)), describe({pattern}));
        for (int k = 1; k <= 8; ++k) {
            // A 0 bit means the box is on. 0x7E has bits 0 and 7 clear, so boxes 1 and 8 are
            // checked and the others are not.
            const bool on = (pattern & (1 << (k - 1))) == 0;
            EXPECT_EQ(box(k)->checkState(), on ? Qt::Checked : Qt::Unchecked) << "box " << k;
            EXPECT_EQ(form->Bit_Weight(k), on ? 1 << (k - 1) : 0) << "weight " << k;
        }
    }
    // From 0x0F (boxes 5 to 8 on), box 1 on: eight writes of 14, nothing between.
    const auto before_click = writes.size();
    click("box1");
    // Box 1 is the first in the handler's pass, so its weight is counted before the first write:
    // 15 - 1 = 14 from the start, with no old value ahead of it as there is for box 3.
    EXPECT_EQ(describe(values_since(before_click)), describe(std::vector<int>(8, 14)));
}

// On the simulated port every box says so, in its tooltip and its accessible description, in
// the user's language; its name, caption and place stay those of the port's own panel.
TEST_F(Panel, OnTheSimulatedPortEveryBoxSaysSo)
{
    const test_language::Text note{"Simulated port: each write is printed, no line is switched."};
    for (const test_language::Language& language : test_language::all()) {
        SCOPED_TRACE(language.name);
        ASSERT_TRUE(test_language::use(language)) << "no locale " << language.locale;
        // First a panel on the real kind of port, in the same language, as the measure for the
        // simulated one. Its name and place are copied before that panel is replaced.
        start();
        const QString hardware_name = box(3)->accessibleName();
        const QRect hardware_place = box(3)->geometry();
        EXPECT_EQ(box(3)->accessibleDescription(), QString()) << "a real port adds nothing";
        EXPECT_EQ(box(3)->toolTip(), hardware_name);

        writes.clear();
        auto recording = std::make_unique<Recording_Port>(writes);
        port::install_port_library(std::move(recording));
        // The port is the same recording class as before. The kind given to the form is what
        // brings the note, so the test needs no simulated port.
        form = std::make_unique<Form1>(Form1::Port_Kind::simulated);
        window = toolkit::qt::create_window(*form);
        const QString expected = QString::fromStdString(note.in(language));
        for (int k = 1; k <= 8; ++k) {
            SCOPED_TRACE(k);
            QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(box(k));
            ASSERT_NE(accessible, nullptr);
            EXPECT_EQ(accessible->text(QAccessible::Description), expected);
            EXPECT_EQ(box(k)->toolTip(), box(k)->accessibleName() + QLatin1Char('\n') + expected);
            EXPECT_EQ(box(k)->text(), QStringLiteral("Check1"));
        }
        EXPECT_EQ(box(3)->accessibleName(), hardware_name);
        EXPECT_EQ(box(3)->geometry(), hardware_place);
        // The buttons get no note, on the simulated port either.
        EXPECT_EQ(button("Alle - Ein")->toolTip(), QString());
    }
    // The language holds for the whole process, so it is set back for the tests that follow.
    test_language::use(test_language::english);
}

// The boxes carry no visible labels: assistive software and tooltips tell them apart, in the
// user's language; the captions stay as they are in every language.
TEST_F(Panel, EveryBoxIsNamedByItsLineAndPin)
{
    for (const test_language::Language& language : test_language::all()) {
        SCOPED_TRACE(language.name);
        // The language has to be set before start(), because the panel is made anew for each
        // language and takes its texts then.
        ASSERT_TRUE(test_language::use(language)) << "no locale " << language.locale;
        start();
        show();
        QAccessibleInterface* frame = QAccessible::queryAccessibleInterface(window.get());
        ASSERT_NE(frame, nullptr);
        EXPECT_EQ(frame->role(), QAccessible::Window);
        EXPECT_EQ(frame->text(QAccessible::Name), QStringLiteral("Form1"));
        // The accessible tree holds the controls in focus order, each under its name.
        std::vector<QString> names = {"Alle - Ein", "Alle - Aus"};
        // Box k is data line k - 1 on pin k + 1: box 3 gives "D2, pin 4". The words around the
        // numbers come from the language's catalogue.
        for (int k = 1; k <= 8; ++k)
            names.push_back(QString::fromStdString(
                test_language::Text{"D{1}, pin {2}", {std::to_string(k - 1), std::to_string(k + 1)}}.in(language)));
        ASSERT_EQ(frame->childCount(), static_cast<int>(names.size()));
        for (int i = 0; i < frame->childCount(); ++i) {
            QAccessibleInterface* child = frame->child(i);
            SCOPED_TRACE(names[i].toStdString());
            EXPECT_EQ(child->object(), window->controls()[i]);
            EXPECT_EQ(child->text(QAccessible::Name), names[i]);
            EXPECT_EQ(child->role(), i < 2 ? QAccessible::Button : QAccessible::CheckBox);
        }
        for (int k = 1; k <= 8; ++k) {
            EXPECT_EQ(box(k)->text(), QStringLiteral("Check1")) << "the caption stays";
            // The two buttons come first in names, so box 1 is at index 2 and box k at k + 1.
            EXPECT_EQ(box(k)->toolTip(), names[k + 1]);
        }
    }
    test_language::use(test_language::english);
    EXPECT_EQ(button("Alle - Ein")->toolTip(), QString());
    // The state a screen reader reads follows the box.
    QAccessibleInterface* box3 = QAccessible::queryAccessibleInterface(box(3));
    EXPECT_FALSE(box3->state().checked);
    click("box3");
    EXPECT_TRUE(box3->state().checked);
}

TEST(FatalMessageBox, HeadlineAsTheMainTextAndTheDetailUnderIt)
{
    // The first blank line divides the message. Single line breaks after it stay in the detail,
    // and a message without a blank line is all headline.
    const struct {
        const char* message;
        const char* text;
        const char* informative;
    } cases[] = {
        {"No parallel port at 888 (0x378)\n\nNo port is listed.\nTry: lptpanel --simulate",
         "No parallel port at 888 (0x378)", "No port is listed.\nTry: lptpanel --simulate"},
        {"the port is gone", "the port is gone", ""},
        {"<b>not markup</b>\n\nx < y", "<b>not markup</b>", "x < y"},
    };
    for (const auto& c : cases) {
        QMessageBox box;
        toolkit::qt::fill_fatal_message_box(box, c.message);
        EXPECT_EQ(box.text(), QString::fromUtf8(c.text)) << c.message;
        EXPECT_EQ(box.informativeText(), QString::fromUtf8(c.informative)) << c.message;
        // With Qt's default, which guesses the format, the "<b>" of the last row could be taken as
        // markup and vanish from the message.
        EXPECT_EQ(box.textFormat(), Qt::PlainText);
        EXPECT_EQ(box.windowTitle(), QStringLiteral("lptpanel"));
        EXPECT_EQ(box.icon(), QMessageBox::Critical);
    }
}

// The window's layout in pixels at the screen's dots per inch, from the twips table.
TEST_F(Panel, GeometryFollowsTheTwipsTable)
{
    // The expected pixels depend on the screen's resolution, which the environment can give;
    // without it the test expects 96 dots per inch.
    const char* dpi_setting = std::getenv("LPTPANEL_TEST_DPI");
    const double dpi = dpi_setting ? std::atof(dpi_setting) : 96.0;
    show();
    // Device pixels: logical geometry times the ratio the screen applies.
    const double ratio = window->devicePixelRatioF();
    // A twip is 1/1440 inch: 240 twips are 16 pixels at 96 dots per inch and 20 at 120. The
    // tolerance of one pixel in the checks takes up the rounding to whole pixels.
    const auto px = [&](int twips) { return twips * dpi / 1440.0; };
    const auto expect_rect = [&](QWidget* widget, int left, int top, int width, int height, const char* what) {
        const QRect r = widget->geometry();
        EXPECT_NEAR(r.x() * ratio, px(left), 1.0) << what;
        EXPECT_NEAR(r.y() * ratio, px(top), 1.0) << what;
        EXPECT_NEAR(r.width() * ratio, px(width), 1.0) << what;
        EXPECT_NEAR(r.height() * ratio, px(height), 1.0) << what;
    };
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Form1"));
    EXPECT_NEAR(window->width() * ratio, px(3495), 1.0);
    EXPECT_NEAR(window->height() * ratio, px(1695), 1.0);
    expect_rect(button("Alle - Ein"), 240, 360, 855, 255, "Alle - Ein");
    expect_rect(button("Alle - Aus"), 1200, 360, 855, 255, "Alle - Aus");
    for (int k = 1; k <= 8; ++k) {
        expect_rect(box(k), 240 * k, 840, 255, 255, "box");
        EXPECT_EQ(box(k)->text(), QStringLiteral("Check1"));
    }
    // Exact sizes can be compared here because the table's twips divide by 15 without a remainder:
    // 3495 gives 233 and 1695 gives 113.
    if (dpi == 96.0) {  // the exact pixels at the usual 15 twips to a pixel
        EXPECT_EQ(window->size(), QSize(233, 113));
        EXPECT_EQ(button("Alle - Ein")->geometry(), QRect(16, 24, 57, 17));
        EXPECT_EQ(button("Alle - Aus")->geometry(), QRect(80, 24, 57, 17));
        EXPECT_EQ(box(8)->geometry(), QRect(128, 56, 17, 17));
    }
}

// A font too large for the buttons grows the whole layout by one factor: the table's
// proportions and the focus order kept, the captions inside their buttons, the font as chosen.
TEST_F(Panel, ALargeFontGrowsTheWholeLayout)
{
    const QFont before = QApplication::font();
    for (const double points : {14.0, 20.0}) {
        SCOPED_TRACE(points);
        QFont large = before;
        large.setPointSizeF(points);
        QApplication::setFont(large);
        window.reset();
        start();
        show();
        // The factor is measured from the window's width, not computed from the font. The height
        // and all the controls must then agree with this one factor.
        const double scale = window->width() / 233.0;
        EXPECT_GT(scale, 1.2);
        EXPECT_NEAR(window->height(), 113 * scale, 1.0);
        const auto expect_scaled = [&](QWidget* widget, int left, int top, int width, int height) {
            const QRect r = widget->geometry();
            const auto px = [&](int twips) { return twips * 96.0 / 1440 * scale; };
            EXPECT_NEAR(r.x(), px(left), 1.0);
            EXPECT_NEAR(r.y(), px(top), 1.0);
            EXPECT_NEAR(r.width(), px(width), 1.0);
            EXPECT_NEAR(r.height(), px(height), 1.0);
        };
        expect_scaled(button("Alle - Ein"), 240, 360, 855, 255);
        expect_scaled(button("Alle - Aus"), 1200, 360, 855, 255);
        for (int k = 1; k <= 8; ++k)
            expect_scaled(box(k), 240 * k, 840, 255, 255);
        for (const char* caption : {"Alle - Ein", "Alle - Aus"}) {
            QPushButton* b = button(caption);
            EXPECT_EQ(b->font().pointSizeF(), points);
            QStyleOptionButton option;
            option.initFrom(b);
            option.text = b->text();
            const QRect label = b->style()->subElementRect(QStyle::SE_PushButtonContents, &option, b);
            // The style tells how much room its frame leaves for the caption. Comparing with the
            // button's full size would miss a text that runs into the frame.
            EXPECT_LE(b->fontMetrics().horizontalAdvance(b->text()), label.width()) << caption;
            EXPECT_LE(b->fontMetrics().tightBoundingRect(b->text()).height(), label.height()) << caption;
        }
        // Tab order as at factor 1.
        QWidget* control = window->controls().front();
        // Follows Qt's own focus chain from the first control and compares it with the window's
        // list, so a control out of place fails at its position.
        for (QAbstractButton* expected : window->controls()) {
            EXPECT_EQ(control, expected);
            control = control->nextInFocusChain();
        }
    }
    // The font changed back while the window is open, as a desktop's settings change it: the
    // layout follows, to the table's pixels.
    QApplication::setFont(before);
    // Qt posts the change to each widget; the window then posts its new fit.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(window->size(), QSize(233, 113));
    EXPECT_EQ(button("Alle - Aus")->geometry(), QRect(80, 24, 57, 17));
    EXPECT_EQ(box(8)->geometry(), QRect(128, 56, 17, 17));
}

// A write that fails, even nested deep inside a group command, ends the program at once:
// reported, status 1, and no further write.
TEST(PanelFailure, AFailedWriteEndsTheProgramWithNoFurtherWrite)
{
    // The block runs in a child process, so the exit does not end the test program, and its error
    // output is matched against the pattern at the end.
    EXPECT_EXIT(
        {
            std::vector<Port_Write> writes;
            auto recording = std::make_unique<Recording_Port>(writes);
            recording->before_write = [](std::size_t earlier) {
                // Printed before the throw, so the failing attempt shows too: "write 0" is the
                // start-up write, and 1 to 3 belong to the click on the first button. A further
                // attempt would print "write 4", and the pattern, which ends right after the
                // message, would not match.
                std::fprintf(stderr, "write %zu\n", earlier);
                if (earlier == 3)
                    throw port::Port_Error("the port is gone");
            };
            port::install_port_library(std::move(recording));
            Form1 form;
            auto window = toolkit::qt::create_window(form);
            window->show();
            QTest::mouseClick(window->controls().front(), Qt::LeftButton);
            std::fprintf(stderr, "returned\n");
            std::exit(0);
        },
        ::testing::ExitedWithCode(1), "write 0\nwrite 1\nwrite 2\nwrite 3\nlptpanel: the port is gone\n$");
}

// Prints each window that shows, so a death test can tell that none did.
class Show_Reporter final : public QObject {
protected:
    bool eventFilter(QObject* object, QEvent* event) override
    {
        // The widget check has to come before the cast, since the filter sees events of objects
        // that are no widgets. isWindow() leaves out buttons and boxes, which get a Show event of
        // their own.
        if (event->type() == QEvent::Show && object->isWidgetType() && static_cast<QWidget*>(object)->isWindow())
            std::fprintf(stderr, "window shown: %s\n", qPrintable(static_cast<QWidget*>(object)->windowTitle()));
        // False passes the event on, so watching changes nothing in how the program runs.
        return false;
    }
};

// The whole start of the program as run_application does it, with shown windows reported
// and the event loop ended soon after the window shows.
[[noreturn]] void run_and_report_shown_windows(toolkit::Form& form)
{
    Show_Reporter reporter;
    qApp->installEventFilter(&reporter);
    // If the window does show, the event loop ends after 200 ms and the test fails on "returned"
    // and status 0 instead of hanging.
    QTimer::singleShot(200, qApp, &QCoreApplication::quit);
    toolkit::qt::run_window(form);
    std::fprintf(stderr, "returned\n");
    std::exit(0);
}

TEST(PanelFailure, AFailedStartUpWriteEndsTheProgramBeforeTheWindowShows)
{
    // The very first write throws. The pattern is anchored at both ends, so a "window shown" or
    // "returned" line would make the test fail.
    EXPECT_EXIT(
        {
            std::vector<Port_Write> writes;
            auto recording = std::make_unique<Recording_Port>(writes);
            recording->before_write = [](std::size_t) { throw port::Port_Error("no port here"); };
            port::install_port_library(std::move(recording));
            Form1 form;
            run_and_report_shown_windows(form);
        },
        ::testing::ExitedWithCode(1), "^lptpanel: no port here\n$");
}

// A form whose controls cannot be made: the error is reported like one in a handler.
class Broken_Form final : public toolkit::Form {
public:
    // true gives an error with a message of its own, false a thrown int, which has no message to
    // report.
    explicit Broken_Form(bool standard) : standard_(standard) {}
    toolkit::Window_Description describe() const override { return {"Form1", 3495, 1695}; }
    void create_controls(toolkit::Window& window) override
    {
        // One control is made without trouble, so the error comes when the window is already
        // partly filled.
        window.add_push_button("Alle - Ein", {240, 360, 855, 255}, [] {});
        if (standard_)  // one hint for two boxes
            window.add_check_box_array("Check1", {{240, 840, 255, 255}, {480, 840, 255, 255}}, {"D0, pin 2"}, "",
                                       [](std::int16_t) {});
        // Reached only with standard_ false: otherwise the call above has already thrown over two
        // boxes with one hint.
        throw 42;
    }
    // Must not run after the controls failed. Its line would break the anchored patterns of the
    // test below.
    void Form_Load() override { std::fprintf(stderr, "Form_Load ran\n"); }

private:
    bool standard_;
};

TEST(PanelFailure, AnErrorWhileTheControlsAreMadeEndsTheProgramWithItsMessage)
{
    EXPECT_EXIT(
        {
            Broken_Form form(true);
            run_and_report_shown_windows(form);
        },
        ::testing::ExitedWithCode(1), "^lptpanel: 2 check boxes but 1 hints\n$");
    EXPECT_EXIT(
        {
            Broken_Form form(false);
            run_and_report_shown_windows(form);
        },
        ::testing::ExitedWithCode(1), "^lptpanel: unknown error\n$");
}

}  // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    // Made before the tests run, because widgets need an application object and the fixture
    // creates them in SetUp. In the threadsafe style a death test's child starts again from main,
    // so it gets an application of its own.
    QApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
