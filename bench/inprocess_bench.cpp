// In-process cost of the panel's work: real Qt widgets on the offscreen platform, a port
// that only counts. A click is timed from the delivery of its mouse release to the return
// of its last write: what a user waits for before the lines have their new levels.
#include <QApplication>
#include <QCheckBox>
#include <QMouseEvent>
#include <QPushButton>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "panel/form1.h"
#include "port/module1.h"
#include "port/port_library.h"
#include "toolkit/null/null_window.h"
#include "toolkit/qt/qt_window.h"

namespace {

// Counts, and reads the clock once: at the write that completes an armed count.
class Counting_Port final : public port::Port_Library {
public:
    void Out32(std::uint16_t, std::int16_t value) override
    {
        ++writes;
        last_value = value;
        if (writes == armed_at)
            reached_at = std::chrono::steady_clock::now();
    }

    std::uint64_t writes = 0;
    std::int16_t last_value = -1;
    std::uint64_t armed_at = 0;
    std::chrono::steady_clock::time_point reached_at;
};

Counting_Port* counting_port = nullptr;
toolkit::qt::Qt_Window* qt_window = nullptr;
Form1* qt_form = nullptr;

void send_mouse(QWidget* widget, QEvent::Type type)
{
    const QPointF centre(widget->width() / 2.0, widget->height() / 2.0);
    const auto buttons = type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton;
    QMouseEvent event(type, centre, widget->mapToGlobal(centre), Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

QWidget* alle_ein() { return qt_window->controls().at(0); }
QWidget* alle_aus() { return qt_window->controls().at(1); }

void untimed_click(QWidget* widget)
{
    send_mouse(widget, QEvent::MouseButtonPress);
    send_mouse(widget, QEvent::MouseButtonRelease);
    QCoreApplication::processEvents();
}

// Times action from its start to its writes-th write, which must carry last_value
// (last_value < 0: any). prepare runs untimed before each action, and the repaints the
// action asked for are done untimed after it, so they do not pile up.
template <typename Prepare, typename Action>
void run_timed(benchmark::State& state, Prepare prepare, Action action, std::uint64_t writes, int last_value)
{
    for (auto _ : state) {
        prepare();
        counting_port->armed_at = counting_port->writes + writes;
        const auto start = std::chrono::steady_clock::now();
        action();
        const auto reached_at = counting_port->reached_at;
        const bool as_expected = counting_port->writes == counting_port->armed_at &&
                                 (last_value < 0 || counting_port->last_value == last_value);
        QCoreApplication::processEvents();
        if (!as_expected) {
            state.SkipWithError("the click did not make the expected writes");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(reached_at - start).count());
    }
    state.counters["writes"] = static_cast<double>(writes);
}

// A click on widget whose press is made untimed, after prepare: the release is the click.
template <typename Prepare>
void run_clicks(benchmark::State& state, QWidget* widget, Prepare prepare, std::uint64_t writes, int last_value)
{
    run_timed(
        state,
        [&] {
            prepare();
            send_mouse(widget, QEvent::MouseButtonPress);
        },
        [&] { send_mouse(widget, QEvent::MouseButtonRelease); }, writes, last_value);
}

void Box_Change(benchmark::State& state)
{
    // Box 1 toggles on each click: from all off to 254 and back to 255, eight writes each way.
    untimed_click(alle_aus());
    run_clicks(state, qt_window->check_box(1), [] {}, 8, -1);
}

void Alle_Ein_From_All_Off(benchmark::State& state)
{
    run_clicks(state, alle_ein(), [] { untimed_click(alle_aus()); }, 65, 0);
}

void Alle_Aus_From_All_On(benchmark::State& state)
{
    run_clicks(state, alle_aus(), [] { untimed_click(alle_ein()); }, 65, 255);
}

// The handler alone, on the same real boxes: the click minus Qt's button handling.
void Alle_Ein_Handler_Only(benchmark::State& state)
{
    run_timed(state, [] { untimed_click(alle_aus()); }, [] { qt_form->Command_Alle_Ein_Click(); }, 65, 0);
}

// The same command with no toolkit at all: what the panel's own code costs.
void Alle_Ein_Null_Toolkit(benchmark::State& state)
{
    Form1 form;
    auto window = toolkit::null::start_application(form);
    run_timed(state, [&] { window->click_button("Alle - Aus"); }, [&] { window->click_button("Alle - Ein"); }, 65, 0);
}

// One write through Module1 to the installed library.
void Out32_Per_Write(benchmark::State& state)
{
    std::int16_t value = 0;
    for (auto _ : state) {
        Module1::Out32(888, value);
        value = static_cast<std::int16_t>((value + 1) & 0xFF);
    }
    state.counters["writes"] = 1;
}

}  // namespace

BENCHMARK(Box_Change)->UseManualTime();
BENCHMARK(Alle_Ein_From_All_Off)->UseManualTime();
BENCHMARK(Alle_Aus_From_All_On)->UseManualTime();
BENCHMARK(Alle_Ein_Handler_Only)->UseManualTime();
BENCHMARK(Alle_Ein_Null_Toolkit)->UseManualTime();
BENCHMARK(Out32_Per_Write);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 2;

    // The figures are defined on the offscreen platform: no display, no X round trips.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication application(argc, argv);

    auto port = std::make_unique<Counting_Port>();
    counting_port = port.get();
    port::install_port_library(std::move(port));

    Form1 form;
    auto window = toolkit::qt::create_window(form);
    window->show();
    QCoreApplication::processEvents();
    qt_window = window.get();
    qt_form = &form;

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
