// The panel through the real Qt widgets, with a port that records every write.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "panel/form1.h"
#include "recording_port.h"
#include "scenario_table.h"
#include "toolkit/qt/qt_window.h"

namespace {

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
        QApplication::setActiveWindow(window.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }

    QPushButton* button(const char* caption) const
    {
        for (auto* control : window->controls())
            if (control->text() == QLatin1String(caption))
                return static_cast<QPushButton*>(control);
        throw std::invalid_argument(caption);
    }

    QCheckBox* box(int k) const { return window->check_box(static_cast<std::int16_t>(k)); }

    void click(const std::string& step)
    {
        if (step == "ein")
            QTest::mouseClick(button("Alle - Ein"), Qt::LeftButton);
        else if (step == "aus")
            QTest::mouseClick(button("Alle - Aus"), Qt::LeftButton);
        else
            QTest::mouseClick(box(std::stoi(step.substr(3))), Qt::LeftButton);
    }

    std::vector<int> values_since(std::size_t first) const
    {
        std::vector<int> values;
        for (std::size_t i = first; i < writes.size(); ++i)
            values.push_back(writes[i].value);
        return values;
    }

    std::vector<Port_Write> writes;
    Recording_Port* port = nullptr;
    std::unique_ptr<Form1> form;
    std::unique_ptr<toolkit::qt::Qt_Window> window;
};

TEST_F(Panel, StartUpWritesAllOffOnceBeforeTheWindowShows)
{
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].address, 888);
    EXPECT_EQ(writes[0].value, 255);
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
        window.reset();
        start();
        show();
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
        EXPECT_EQ(writes.back().value, 255 - on_bits);
    }
}

TEST_F(Panel, GroupCommandsLeaveTheCounterPastTheLastBox)
{
    show();
    click("ein");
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
    for (std::size_t i = 1; i <= expected_order.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), expected_order[i % expected_order.size()]) << "after " << i << " tabs";
    }

    // Focus is back on "Alle - Ein": Space runs the command; then Space on box 3 unchecks it.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    EXPECT_EQ(writes.size(), 1u + 65u);
    EXPECT_EQ(writes.back().value, 0);
    for (int i = 0; i < 4; ++i)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), box(3));
    const auto first = writes.size();
    QTest::keyClick(box(3), Qt::Key_Space);
    EXPECT_EQ(describe(values_since(first)), describe({0, 0, 4, 4, 4, 4, 4, 4}));
    EXPECT_EQ(box(3)->checkState(), Qt::Unchecked);
}

TEST_F(Panel, AGrayedBoxCountsAsOffAndAClickChecksIt)
{
    show();
    auto& boxes = form->Check1();
    boxes.Set_Value(3, toolkit::Grayed);  // a change: raises Click
    EXPECT_EQ(describe(values_since(1)), describe({255, 255, 255, 255, 255, 255, 255, 255}));
    EXPECT_EQ(form->Bit_Weight(3), 0);

    const auto before_click = writes.size();
    click("box3");
    EXPECT_EQ(boxes.Value(3), toolkit::Checked);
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
    for (std::int16_t index = 1; index <= 8; ++index)
        form->Check1_Click(index);
    const auto values = values_since(after_set);
    EXPECT_EQ(values, std::vector<int>(64, 255 - 32));
}

// The window's layout in pixels at the screen's dots per inch, from the twips table.
TEST_F(Panel, GeometryFollowsTheTwipsTable)
{
    const char* dpi_setting = std::getenv("LPTPANEL_TEST_DPI");
    const double dpi = dpi_setting ? std::atof(dpi_setting) : 96.0;
    show();
    // Device pixels: logical geometry times the ratio the screen applies.
    const double ratio = window->devicePixelRatioF();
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
    if (dpi == 96.0) {  // the exact pixels at the usual 15 twips to a pixel
        EXPECT_EQ(window->size(), QSize(233, 113));
        EXPECT_EQ(button("Alle - Ein")->geometry(), QRect(16, 24, 57, 17));
        EXPECT_EQ(button("Alle - Aus")->geometry(), QRect(80, 24, 57, 17));
        EXPECT_EQ(box(8)->geometry(), QRect(128, 56, 17, 17));
    }
}

// A write that fails, even nested deep inside a group command, ends the program at once:
// reported, status 1, and no further write.
TEST(PanelFailure, AFailedWriteEndsTheProgramWithNoFurtherWrite)
{
    EXPECT_EXIT(
        {
            std::vector<Port_Write> writes;
            auto recording = std::make_unique<Recording_Port>(writes);
            recording->before_write = [](std::size_t earlier) {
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

TEST(PanelFailure, AFailedStartUpWriteEndsTheProgramBeforeTheWindowShows)
{
    EXPECT_EXIT(
        {
            std::vector<Port_Write> writes;
            auto recording = std::make_unique<Recording_Port>(writes);
            recording->before_write = [](std::size_t) { throw port::Port_Error("no port here"); };
            port::install_port_library(std::move(recording));
            Form1 form;
            auto window = toolkit::qt::create_window(form);
            std::fprintf(stderr, "window created\n");
            std::exit(0);
        },
        ::testing::ExitedWithCode(1), "\nlptpanel: no port here\n$");
}

}  // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    QApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
