// Launches one program on the X server in DISPLAY and times it from outside, on the
// monotonic clock, from the moment just before the exec:
//   first_write_us  the first line of its standard output (the port trace), with --trace;
//   mapped_us       the MapNotify of its top-level window with the given WM_NAME;
//   first_frame_us  the first frame of that window with every control drawn: the first of its
//                   contents (read at each XDamage report) that is the window as it stays once
//                   the program is idle, what the user sees;
//   click_us        with --click: an XTEST button release on (x, y) → the N-th trace line after
//                   it (click_first_us: → the first one).
// Memory comes from the kernel: VmRSS/VmHWM once the window is mapped and the program idle,
// ru_maxrss from wait4 after it ended. The window is then closed as a window manager would
// (WM_DELETE_WINDOW), or with --kill the program is killed. One JSON object on standard
// output; exit status 1 when a step failed.
// Where it may, the probe runs at a real-time priority: a wake-up for a trace line or an X
// event then preempts whatever shares its processor, instead of waiting for that to sleep.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

// The environment is passed on unchanged, so the program looks for its X server in the same
// DISPLAY that XOpenDisplay(nullptr) reads here.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
    std::string title;
    bool trace = false;
    std::optional<std::pair<int, int>> click;
    std::uint64_t click_writes = 65;
    int settle_ms = 100;
    bool kill = false;
    double timeout_s = 30.0;
    // Pointers into argv, not copies. parse() ends the list with a null pointer, as posix_spawnp
    // requires, so its size is one more than the number of words.
    std::vector<char*> command;
};

[[noreturn]] void usage()
{
    std::fputs("usage: launch_probe --title NAME [--trace] [--click X,Y [--click-writes N]] [--settle-ms MS]\n"
               "                    [--kill] [--timeout S] -- PROGRAM [ARGUMENT...]\n"
               "  --kill  end the program with SIGKILL instead of closing its window\n",
               stderr);
    std::exit(2);
}

Options parse(int argc, char** argv)
{
    Options options;
    int i = 1;
    for (; i < argc; ++i) {
        const std::string argument = argv[i];
        // Takes the argument after the option and moves i onto it, so the loop's own ++i then
        // steps past the value. An option in last place has no value and ends in usage().
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                usage();
            return argv[++i];
        };
        if (argument == "--") {
            ++i;
            break;
        }
        if (argument == "--title")
            options.title = value();
        else if (argument == "--trace")
            options.trace = true;
        else if (argument == "--click") {
            int x = 0, y = 0;
            if (std::sscanf(value().c_str(), "%d,%d", &x, &y) != 2)
                usage();
            options.click = {x, y};
        } else if (argument == "--click-writes")
            options.click_writes = std::stoull(value());
        else if (argument == "--settle-ms")
            options.settle_ms = std::stoi(value());
        else if (argument == "--kill")
            options.kill = true;
        else if (argument == "--timeout")
            options.timeout_s = std::stod(value());
        else
            usage();
    }
    for (; i < argc; ++i)
        options.command.push_back(argv[i]);
    if (options.command.empty() || options.title.empty())
        usage();
    // Added only after the emptiness check above, which a null entry would otherwise satisfy.
    options.command.push_back(nullptr);
    return options;
}

class Probe {
public:
    explicit Probe(Options options) : options_(std::move(options)) {}
    int run();

private:
    double micros(Clock::time_point at) const { return std::chrono::duration<double, std::micro>(at - exec_at_).count(); }
    bool fail(const std::string& message);
    bool spawn();
    // Handles trace and X input until done() holds or the time is up; false on time-out.
    template <typename Done>
    bool pump_until(Done done, double seconds);
    void read_trace();
    void handle_x_events();
    bool window_name_is(Window window);
    void found_window(Window window, Clock::time_point mapped_at);
    // What the window shows now, as a hash of its pixels; none where it cannot be read.
    std::optional<std::size_t> contents();
    void record_frame(Clock::time_point at);
    long cpu_time_ns() const;
    bool settle();
    std::map<std::string, long> status_kib() const;
    bool close_and_wait();

    Options options_;
    Display* display_ = nullptr;
    Window root_ = 0;
    Atom wm_name_ = 0;
    pid_t pid_ = -1;
    // -1 when there is no trace, and again once the trace has reached its end; pump_until() and
    // close_and_wait() rely on both meanings.
    int trace_fd_ = -1;
    // Set once wait4 has reaped the program. From then on pid_ must be neither waited for nor
    // signalled, and child_status_ and child_usage_ are final.
    bool child_ended_ = false;
    int child_status_ = 0;
    rusage child_usage_{};

    Clock::time_point exec_at_;
    // The bytes after the last line end read so far, kept until the rest of that line arrives.
    std::string pending_;
    std::uint64_t lines_ = 0;
    std::optional<Clock::time_point> first_line_at_;
    std::string first_line_, last_line_;
    // Line counts, not times. A click_target_ of 0 means that no click is being measured, so
    // read_trace() leaves the click times alone.
    std::uint64_t click_start_ = 0, click_target_ = 0;
    std::optional<Clock::time_point> click_first_at_, click_done_at_;

    // Mapped top-level windows whose name did not match (yet): their map time.
    std::map<Window, Clock::time_point> mapped_;
    Window window_ = 0;
    std::optional<Clock::time_point> window_mapped_at_;
    int damage_event_base_ = -1;
    Damage damage_ = 0;
    std::vector<std::pair<Clock::time_point, std::size_t>> frames_;
    std::string error_;
};

// Keeps only the first message, the cause of whatever fails after it. The result is always false,
// so a caller can write "step || fail(...)" and carry the failure on.
bool Probe::fail(const std::string& message)
{
    if (error_.empty())
        error_ = message;
    return false;
}

bool Probe::spawn()
{
    int trace_pipe[2] = {-1, -1};
    // Close-on-exec keeps the pipe's own descriptors out of the program. The copy that adddup2
    // makes as descriptor 1 does not have the flag, so standard output survives the exec.
    if (options_.trace && pipe2(trace_pipe, O_CLOEXEC) != 0)
        return fail("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (options_.trace)
        posix_spawn_file_actions_adddup2(&actions, trace_pipe[1], 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // The program runs at the ordinary priority, whatever the probe's.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Without this flag the policy and parameters set below are ignored and the program would
    // inherit the probe's SCHED_FIFO. SCHED_OTHER requires priority 0, which the zeroed
    // sched_param gives.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSCHEDULER);
    posix_spawnattr_setschedpolicy(&attributes, SCHED_OTHER);
    sched_param ordinary{};
    posix_spawnattr_setschedparam(&attributes, &ordinary);

    // Taken before the call, so the cost of creating the process is part of every time that
    // micros() reports.
    exec_at_ = Clock::now();
    const int result = posix_spawnp(&pid_, options_.command[0], &actions, &attributes, options_.command.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (options_.trace) {
        // The probe must give up its own write end, or read() would never report the end of the
        // trace after the program has gone.
        close(trace_pipe[1]);
        trace_fd_ = trace_pipe[0];
        // read_trace() reads until nothing is left, so its last read must return instead of
        // blocking. Only the probe's end is changed; the program's writes still block as usual on
        // a full pipe.
        fcntl(trace_fd_, F_SETFL, O_NONBLOCK);
    }
    if (result != 0)
        return fail(std::string("cannot start ") + options_.command[0] + ": " + std::strerror(result));
    return true;
}

void Probe::read_trace()
{
    if (trace_fd_ < 0)
        return;
    char buffer[65536];
    for (;;) {
        const ssize_t count = read(trace_fd_, buffer, sizeof buffer);
        // A negative count mostly means that the pipe is empty for now, and the descriptor stays
        // open for the next round. Zero means that every write end is closed, so the trace is
        // over.
        if (count <= 0) {
            if (count == 0) {
                close(trace_fd_);
                trace_fd_ = -1;
            }
            return;
        }
        // One time for the whole block: lines that arrive in the same read get the same time.
        const auto now = Clock::now();
        pending_.append(buffer, static_cast<std::size_t>(count));
        // Takes out each complete line and leaves the remainder. With "ab\ncd" pending, "ab" is
        // counted and "cd" waits for its line end.
        for (std::size_t end; (end = pending_.find('\n')) != std::string::npos; pending_.erase(0, end + 1)) {
            last_line_ = pending_.substr(0, end);
            ++lines_;
            if (lines_ == 1) {
                first_line_at_ = now;
                first_line_ = last_line_;
            }
            if (click_target_ != 0 && lines_ == click_start_ + 1)
                click_first_at_ = now;
            if (click_target_ != 0 && lines_ == click_target_)
                click_done_at_ = now;
        }
    }
}

// True only for an exact match. A window without a WM_NAME yet gives no name and so does not
// match; a name that was returned belongs to the caller and goes back through XFree.
bool Probe::window_name_is(Window window)
{
    char* name = nullptr;
    const bool match = XFetchName(display_, window, &name) && name && options_.title == name;
    if (name)
        XFree(name);
    return match;
}

std::optional<std::size_t> Probe::contents()
{
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display_, window_, &attributes) || attributes.map_state != IsViewable)
        return std::nullopt;
    XImage* image = XGetImage(display_, window_, 0, 0, static_cast<unsigned>(attributes.width),
                              static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    if (!image)
        return std::nullopt;
    const std::size_t hash = std::hash<std::string_view>{}(
        std::string_view(image->data, static_cast<std::size_t>(image->bytes_per_line) * static_cast<std::size_t>(image->height)));
    XDestroyImage(image);
    // The size belongs to the frame too: a window that grows for its captions is not drawn yet.
    return hash ^ (static_cast<std::size_t>(attributes.width) << 16 ^ static_cast<std::size_t>(attributes.height));
}

void Probe::record_frame(Clock::time_point at)
{
    if (const auto hash = contents(); hash && (frames_.empty() || frames_.back().second != *hash))
        frames_.emplace_back(at, *hash);
}

void Probe::found_window(Window window, Clock::time_point mapped_at)
{
    window_ = window;
    window_mapped_at_ = mapped_at;
    if (damage_event_base_ >= 0) {
        damage_ = XDamageCreate(display_, window_, XDamageReportNonEmpty);
        // What it drew before the damage was watched.
        record_frame(Clock::now());
    }
}

void Probe::handle_x_events()
{
    while (XPending(display_)) {
        XEvent event;
        XNextEvent(display_, &event);
        const auto now = Clock::now();
        if (window_) {
            if (damage_ && event.type == damage_event_base_ + XDamageNotify) {
                XDamageSubtract(display_, damage_, None, None);
                record_frame(now);
            }
            continue;
        }
        if (event.type == MapNotify && event.xmap.event == root_) {
            const Window mapped = event.xmap.window;
            if (window_name_is(mapped)) {
                found_window(mapped, now);
            } else {
                // It may get its name after it is mapped: watch it.
                mapped_[mapped] = now;
                XSelectInput(display_, mapped, PropertyChangeMask | StructureNotifyMask);
            }
        } else if (event.type == PropertyNotify && event.xproperty.atom == wm_name_) {
            auto candidate = mapped_.find(event.xproperty.window);
            if (candidate != mapped_.end() && window_name_is(candidate->first))
                found_window(candidate->first, candidate->second);
        } else if (event.type == UnmapNotify) {
            mapped_.erase(event.xunmap.window);
        }
    }
}

// Each round takes in all waiting input, checks for the program's end, and only then asks done()
// and looks at the deadline. So done() sees current state and is asked at least once, even when no
// time is left.
template <typename Done>
bool Probe::pump_until(Done done, double seconds)
{
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    for (;;) {
        // The trace before X: of two that arrive together the write is taken as the earlier.
        read_trace();
        handle_x_events();
        if (!child_ended_) {
            // WNOHANG returns at once while the program runs. When it has ended, this same call
            // reaps it and fills in the status and the resource usage that run() prints.
            const pid_t ended = wait4(pid_, &child_status_, WNOHANG, &child_usage_);
            if (ended == pid_)
                child_ended_ = true;
        }
        if (done())
            return true;
        const auto now = Clock::now();
        if (now >= deadline)
            return false;
        pollfd fds[2] = {{ConnectionNumber(display_), POLLIN, 0}, {trace_fd_, POLLIN, 0}};
        // The cast cuts off fractions, so 0.4 ms left would become a timeout of 0 and the loop
        // would spin; the added 1 makes it wait 1 ms instead.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
        // Short slices while the child runs: its end is noticed by wait4, not by a descriptor.
        poll(fds, trace_fd_ >= 0 ? 2 : 1, static_cast<int>(std::min<long long>(left, 5)));
    }
}

// The first number in schedstat is the time spent on the processor, in nanoseconds. The result is
// -1 when the file cannot be read.
long Probe::cpu_time_ns() const
{
    std::ifstream schedstat("/proc/" + std::to_string(pid_) + "/schedstat");
    long on_cpu = -1;
    if (schedstat >> on_cpu)
        return on_cpu;
    return -1;
}

// Waits until the program has used no processor time for settle_ms: it has drawn its
// window and sits in its event loop.
bool Probe::settle()
{
    long last = cpu_time_ns();
    auto quiet_since = Clock::now();
    const auto quiet_for = std::chrono::milliseconds(options_.settle_ms);
    // Each change in processor time restarts the quiet period. With settle_ms at 100 and the last
    // change seen at 40 ms, the wait ends at the first check from 140 ms on. A program that ends
    // stops the wait too, and the test after it turns that into a failure.
    const bool settled = pump_until(
        [&] {
            if (child_ended_)
                return true;
            const long now_ns = cpu_time_ns();
            const auto now = Clock::now();
            if (now_ns != last) {
                last = now_ns;
                quiet_since = now;
            }
            return now - quiet_since >= quiet_for;
        },
        10.0);
    if (child_ended_)
        return fail("the program ended while it should be running");
    return settled || fail("the program did not become idle");
}

std::map<std::string, long> Probe::status_kib() const
{
    std::map<std::string, long> values;
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    for (std::string line; std::getline(status, line);) {
        const auto colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        // A line such as "VmRSS:    5120 kB" gives the key "VmRSS"; stol skips the blanks and
        // stops before the unit, leaving 5120. Fields that the kernel does not list are simply not
        // in the map.
        const std::string key = line.substr(0, colon);
        if (key == "VmRSS" || key == "VmHWM" || key == "RssAnon" || key == "RssFile")
            values[key] = std::stol(line.substr(colon + 1));
    }
    return values;
}

// Ends the program and collects its status, also after an earlier step failed. With neither --kill
// nor a known window it sends nothing, waits out the time for the program to end by itself, and
// then kills it.
bool Probe::close_and_wait()
{
    if (!child_ended_ && options_.kill) {
        kill(pid_, SIGKILL);
    } else if (!child_ended_ && window_) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window_;
        event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        // With NoEventMask the server delivers the message to the client that created the window,
        // whatever events that client selected.
        XSendEvent(display_, window_, False, NoEventMask, &event);
        XFlush(display_);
    }
    // Waiting for the end of the trace as well lets lines written during closing be counted. If
    // the program has ended but something still holds the pipe open, the wait runs out without
    // counting as a failure.
    if (!pump_until([&] { return child_ended_ && trace_fd_ < 0; }, 10.0) && !child_ended_) {
        kill(pid_, SIGKILL);
        // This wait may block, since SIGKILL cannot be ignored; it reaps the program so that its
        // peak memory and status can still be printed.
        wait4(pid_, &child_status_, 0, &child_usage_);
        child_ended_ = true;
        return fail("the program did not end when its window was closed");
    }
    return true;
}

int Probe::run()
{
    display_ = XOpenDisplay(nullptr);
    if (!display_) {
        std::puts("{\"error\": \"cannot open the display\"}");
        return 1;
    }
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    if (options_.click && !XTestQueryExtension(display_, &event_base, &error_base, &major, &minor)) {
        std::puts("{\"error\": \"the X server has no XTEST\"}");
        return 1;
    }
    sched_param realtime{};
    realtime.sched_priority = 1;
    const bool probe_realtime = sched_setscheduler(0, SCHED_FIFO, &realtime) == 0;
    int damage_error_base = 0;
    if (!XDamageQueryExtension(display_, &damage_event_base_, &damage_error_base))
        damage_event_base_ = -1;
    root_ = DefaultRootWindow(display_);
    wm_name_ = XA_WM_NAME;
    XSelectInput(display_, root_, SubstructureNotifyMask);
    XSync(display_, False);

    std::map<std::string, long> memory;
    std::optional<double> click_us, click_first_us;
    std::uint64_t writes_before_close = 0;
    bool ok = spawn();
    ok = ok && (pump_until([&] { return window_ != 0 || child_ended_; }, options_.timeout_s) || fail("no window appeared"));
    ok = ok && (window_ != 0 || fail("the program ended before its window appeared"));
    ok = ok && settle();
    const auto settled_at = Clock::now();
    // The first frame that shows the window as it stays.
    std::optional<Clock::time_point> first_frame_at;
    if (ok && damage_) {
        handle_x_events();
        if (const auto settled = contents())
            for (const auto& [at, hash] : frames_)
                if (hash == *settled) {
                    first_frame_at = at;
                    break;
                }
    }
    const std::size_t frames = frames_.size();
    if (ok)
        memory = status_kib();
    if (ok && options_.click) {
        // Move and press first, each left to settle: the release is the click, and what it
        // costs is measured alone.
        int x = 0, y = 0;
        Window child = 0;
        XTranslateCoordinates(display_, window_, root_, options_.click->first, options_.click->second, &x, &y, &child);
        XTestFakeMotionEvent(display_, DefaultScreen(display_), x, y, CurrentTime);
        XFlush(display_);
        ok = settle();
        XTestFakeButtonEvent(display_, 1, True, CurrentTime);
        XFlush(display_);
        ok = ok && settle();
        if (ok) {
            click_start_ = lines_;
            click_target_ = lines_ + options_.click_writes;
            const auto released_at = Clock::now();
            XTestFakeButtonEvent(display_, 1, False, CurrentTime);
            XFlush(display_);
            ok = (pump_until([&] { return click_done_at_.has_value() || child_ended_; }, options_.timeout_s) &&
                  click_done_at_) ||
                 fail("the click did not make " + std::to_string(options_.click_writes) + " writes");
            if (ok) {
                click_us = std::chrono::duration<double, std::micro>(*click_done_at_ - released_at).count();
                click_first_us = std::chrono::duration<double, std::micro>(*click_first_at_ - released_at).count();
            }
            ok = ok && settle();
        }
    }
    writes_before_close = lines_;
    const std::string line_at_close = last_line_;
    const auto closed_at = Clock::now();
    if (pid_ > 0)
        ok = close_and_wait() && ok;
    const auto ended_at = Clock::now();

    std::ostringstream out;
    out.precision(10);
    out << "{";
    if (first_line_at_)
        out << "\"first_write_us\": " << micros(*first_line_at_) << ", \"first_write\": \"" << first_line_ << "\", ";
    if (window_mapped_at_)
        out << "\"mapped_us\": " << micros(*window_mapped_at_) << ", ";
    if (first_frame_at) {
        out << "\"first_frame_us\": " << micros(*first_frame_at) << ", \"frames_us\": [";
        for (std::size_t i = 0; i < frames; ++i)
            out << (i ? ", " : "") << micros(frames_[i].first);
        out << "], ";
    }
    if (first_line_at_ && window_mapped_at_)
        out << "\"first_write_before_map\": " << (*first_line_at_ < *window_mapped_at_ ? "true" : "false") << ", ";
    if (click_us)
        out << "\"click_us\": " << *click_us << ", \"click_first_us\": " << *click_first_us << ", \"line_after_click\": \"" << line_at_close << "\", ";
    for (const auto& [key, kib] : memory)
        out << "\"" << key << "_kib\": " << kib << ", ";
    if (window_mapped_at_)
        out << "\"settled_us\": " << micros(settled_at) << ", ";
    out << "\"close_us\": " << std::chrono::duration<double, std::micro>(ended_at - closed_at).count() << ", ";
    if (child_ended_)
        out << "\"maxrss_kib\": " << child_usage_.ru_maxrss << ", \"exit_status\": "
            << (WIFEXITED(child_status_) ? WEXITSTATUS(child_status_) : 128 + WTERMSIG(child_status_)) << ", ";
    if (options_.trace)
        out << "\"writes\": " << writes_before_close << ", \"writes_at_close\": " << lines_ - writes_before_close << ", ";
    out << "\"probe_realtime\": " << (probe_realtime ? "true" : "false") << ", ";
    out << "\"error\": " << (error_.empty() ? "null" : "\"" + error_ + "\"") << "}";
    std::puts(out.str().c_str());
    XCloseDisplay(display_);
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    return Probe(parse(argc, argv)).run();
}
