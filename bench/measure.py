#!/usr/bin/env python3
"""Runs the benchmarks of an optimised build and prints the table (Markdown) with the spread.

  measure.py --build build/bench [--win32 build/win32] [--launches 25] [--raw FILE]

In-process: inprocess_bench (Google Benchmark), each figure the median over repetitions.
Whole process: launch_probe on a private Xvfb, lptpanel and the floor programs launched in
turn, round after round. Windows: lptpanel.exe and a Win32 floor under Wine on the same Xvfb.
Nothing here judges a figure; it prints them.
"""
import argparse
import json
import os
import platform
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
from layout import centre  # noqa: E402
from language import ENGLISH, in_language  # noqa: E402
from xserver import XServer  # noqa: E402

# Centre of "Alle - Ein" in client pixels at 96 DPI.
ALLE_EIN_CENTRE = centre("ein")

# The hardware's own time for one data-register write on an ISA-class port.
HARDWARE_WRITE_US = 1.0

NO_BUS = {"DBUS_SESSION_BUS_ADDRESS": "disabled:"}

WINE_ENV = {"WINEARCH": "win32", "WINEDEBUG": "-all", "WINEDLLOVERRIDES": "mscoree,mshtml="}


STARTED = time.monotonic()


def log(message):
    print(f"[bench {time.monotonic() - STARTED:5.0f} s] {message}", file=sys.stderr, flush=True)


class Spread:
    def __init__(self, values):
        self.values = sorted(values)
        self.median = statistics.median(self.values)
        self.low, self.high = self.values[0], self.values[-1]


def fmt(value, unit):
    if value >= 100:
        return f"{value:.0f} {unit}"
    if value >= 10:
        return f"{value:.1f} {unit}"
    return f"{value:.2f} {unit}"


def fmt_spread(spread, unit, scale=1.0):
    if spread is None:
        return "–"
    low, median, high = spread.low * scale, spread.median * scale, spread.high * scale
    return f"{fmt(median, unit)} ({fmt(low, '').strip()}–{fmt(high, unit)})"


def fmt_spread_us(spread):
    """A spread of microseconds, in nanoseconds where it is below one microsecond."""
    if spread is not None and spread.median < 1:
        return fmt_spread(spread, "ns", 1e3)
    return fmt_spread(spread, "µs")


def ratio(a, b):
    return f"{a.median / b.median:.2f}" if a and b else "–"


# --- in-process -------------------------------------------------------------------------

def run_inprocess(build, processes, repetitions):
    """Each figure's spread pools the repetitions of several processes: a process's memory
    layout and processor move its figures more than its repetitions do."""
    binary = os.path.join(build, "bench", "inprocess_bench")
    log(f"in-process benchmarks: {processes} processes x {repetitions} repetitions")
    per_name, context = {}, {}
    # Google Benchmark 1.8 takes the time with its unit ("0.005s") and refuses a bare number,
    # which 1.7 (Debian 12) wants: its --help says which.
    shown = subprocess.run([binary, "--help"], capture_output=True, text=True, stdin=subprocess.DEVNULL)
    usage = shown.stdout + shown.stderr
    min_time = "0.005s" if "<float>s" in usage else "0.005"
    for _ in range(processes):
        # Its flags are read with strtod after Qt has set the user's locale: a German one takes
        # "0.005" for nonsense. The figures do not depend on the language.
        result = subprocess.run([binary, f"--benchmark_repetitions={repetitions}", f"--benchmark_min_time={min_time}",
                                 "--benchmark_format=json"], capture_output=True, text=True, check=True,
                                stdin=subprocess.DEVNULL, env=dict(os.environ, LC_ALL="C.UTF-8"))
        report = json.loads(result.stdout)
        context = report.get("context", {})
        for run in report["benchmarks"]:
            if run.get("error_occurred"):
                raise RuntimeError(f"{run['name']}: {run.get('error_message')}")
            if run.get("run_type") != "iteration":
                continue
            scale = {"ns": 1e-3, "us": 1.0, "ms": 1e3}[run["time_unit"]]
            per_name.setdefault(run["run_name"].split("/")[0], []).append(run["real_time"] * scale)
    return {name: Spread(values) for name, values in per_name.items()}, context


# --- whole process under Xvfb ----------------------------------------------------------

def probe(build, env, title, command, trace=False, click=None, click_writes=65, kill=False, extra_env=None):
    env = dict(env, **(extra_env or {}))
    arguments = [os.path.join(build, "bench", "launch_probe"), "--title", title]
    if kill:
        arguments.append("--kill")
    if trace:
        arguments.append("--trace")
    if click:
        arguments += ["--click", f"{click[0]},{click[1]}", "--click-writes", str(click_writes)]
    result = subprocess.run([*arguments, "--", *command], env=env, capture_output=True, text=True,
                            stdin=subprocess.DEVNULL, timeout=120)
    try:
        record = json.loads(result.stdout)
    except json.JSONDecodeError:
        raise RuntimeError(f"launch_probe printed no result for {command}: {result.stdout!r} {result.stderr!r}")
    if result.returncode != 0 or record.get("error"):
        raise RuntimeError(f"{' '.join(command)}: {record.get('error')}")
    return record


def interleaved(kinds, launches, run_one):
    """Runs each kind launches times, one of each per round, the order turning each round so
    that no kind always follows the same one. One round first, discarded: caches warm."""
    names = list(kinds)
    results = {name: [] for name in names}
    for round_number in range(-1, launches):
        shift = max(round_number, 0) % len(names)
        for name in names[shift:] + names[:shift]:
            record = run_one(kinds[name])
            if round_number >= 0:
                results[name].append(record)
    return results


class SessionBus:
    """A D-Bus session bus of its own, as every desktop has one. Without it, the first Qt
    accessibility event (the first button caption) has libdbus fork the program to autolaunch
    a bus, a cost no desktop user pays."""

    def __init__(self, env):
        self.process = None
        self.address = None
        if not shutil.which("dbus-daemon"):
            return
        self.process = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"], env=env,
                                        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                        text=True)
        self.address = self.process.stdout.readline().strip() or None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        if self.process:
            self.process.terminate()
            self.process.wait(timeout=10)


# GNOME's desktop as Qt meets it: its GTK platform theme (qt6-gtk-platformtheme) and GNOME's
# font, Cantarell 11, where it is installed.
GTK_FONT = "Cantarell 11"


def gtk_desktop(runtime):
    """The environment of a GNOME session in a private HOME under runtime."""
    home = os.path.join(runtime, "gnome-home")
    os.makedirs(os.path.join(home, ".config", "gtk-3.0"), exist_ok=True)
    with open(os.path.join(home, ".config", "gtk-3.0", "settings.ini"), "w") as settings:
        settings.write(f"[Settings]\ngtk-font-name={GTK_FONT}\n")
    return {"HOME": home, "XDG_CONFIG_HOME": os.path.join(home, ".config"), "XDG_CURRENT_DESKTOP": "GNOME"}


def gtk_theme_installed():
    return any(os.path.exists(os.path.join(folder, "platformthemes", "libqgtk3.so"))
               for folder in ("/usr/lib/x86_64-linux-gnu/qt6/plugins", "/usr/lib/qt6/plugins"))


def run_linux(build, x, bus, launches):
    lptpanel = os.path.join(build, "lptpanel")
    floor = os.path.join(build, "bench", "floor_qt")
    runtime = tempfile.mkdtemp(prefix="lptpanel-bench-")
    env = dict(x.env, XDG_RUNTIME_DIR=runtime)
    if bus.address:
        env["DBUS_SESSION_BUS_ADDRESS"] = bus.address
    kinds = {
        "panel": dict(title="Form1", command=[lptpanel, "--simulate"], trace=True),
        "floor": dict(title="Form1", command=[floor]),
        "controls": dict(title="Form1", command=[floor, "--controls"]),
        "panel_click": dict(title="Form1", command=[lptpanel, "--simulate"], trace=True, click=ALLE_EIN_CENTRE),
        "controls_click": dict(title="Form1", command=[floor, "--controls"], trace=True, click=ALLE_EIN_CENTRE,
                               click_writes=1),
        # Where the start goes: the same two with D-Bus switched off, so that Qt's
        # accessibility bridge, set up at the first button caption, has no bus to talk to.
        "panel_no_bus": dict(title="Form1", command=[lptpanel, "--simulate"], trace=True, extra_env=NO_BUS),
        "floor_no_bus": dict(title="Form1", command=[floor], extra_env=NO_BUS),
    }
    if gtk_theme_installed():
        gnome = gtk_desktop(runtime)
        kinds["panel_gtk"] = dict(title="Form1", command=[lptpanel, "--simulate"], trace=True, extra_env=gnome)
        kinds["controls_gtk"] = dict(title="Form1", command=[floor, "--controls"], extra_env=gnome)
    # Another toolkit's same button, where Tk is installed: how soon a click can reach a first write.
    if shutil.which("wish"):
        kinds["tk_click"] = dict(title="Form1", command=["wish", os.path.join(HERE, "tk_panel.tcl")], trace=True,
                                 click=ALLE_EIN_CENTRE, click_writes=1)
    log(f"whole process under Xvfb: {len(kinds)} kinds x {launches} launches, interleaved")
    try:
        return interleaved(kinds, launches, lambda kind: probe(build, env, **kind))
    finally:
        shutil.rmtree(runtime, ignore_errors=True)


# --- Windows build under Wine ----------------------------------------------------------

def find_port_library(win32):
    """The test port library the Windows build made (an inpout32.dll that exports Out32)."""
    found = []
    for folder, _, files in os.walk(win32):
        if "inpout32.dll" in files and "CMakeFiles" not in folder:
            found.append(os.path.join(folder, "inpout32.dll"))
    preferred = [path for path in found if os.path.basename(os.path.dirname(path)) == "out32"]
    return (preferred or found or [None])[0]


def run_wine(build, win32, x, launches):
    """(results, sizes, note); results None when it cannot run, note saying why."""
    exe = os.path.join(win32, "lptpanel.exe") if win32 else None
    floor = os.path.join(build, "bench", "floor_win32.exe")
    controls = os.path.join(build, "bench", "floor_win32_controls.exe")
    if not exe or not os.path.exists(exe):
        return None, {}, "lptpanel.exe not built"
    sizes = {"lptpanel.exe": os.path.getsize(exe)}
    for path in (floor, controls):
        if os.path.exists(path):
            sizes[os.path.basename(path)] = os.path.getsize(path)
    library = find_port_library(win32)
    if not library:
        return None, sizes, "not built: no test inpout32.dll in the Windows build, lptpanel.exe cannot start"
    if not os.path.exists(floor) or not os.path.exists(controls):
        return None, sizes, "not built: the Win32 floors (no i686-w64-mingw32-g++ or -windres)"
    if not shutil.which("wine"):
        return None, sizes, "not run: Wine is not installed"

    prefix = os.path.join(build, "bench", "wine-prefix")
    folder = os.path.join(build, "bench", "wine-run")
    os.makedirs(folder, exist_ok=True)
    for path in (exe, library, floor, controls):
        shutil.copy2(path, folder)
    env = dict(x.env, WINEPREFIX=prefix, **WINE_ENV)
    quiet = dict(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if not os.path.isdir(os.path.join(prefix, "drive_c")):
        log("preparing a Wine prefix (once)")
        boot_env = dict(env)
        boot_env.pop("DISPLAY", None)
        subprocess.run(["wineboot", "--init"], env=boot_env, check=True, timeout=240, **quiet)
        subprocess.run(["wineserver", "--wait"], env=boot_env, check=True, timeout=120)
    # A wineserver of this display kept running between launches: each launch pays for
    # starting a Wine process, not for booting Wine.
    subprocess.run(["wineserver", "--kill"], env=env, **quiet)
    subprocess.run(["wineserver", "--wait"], env=env, **quiet)
    subprocess.run(["wineserver", "--persistent"], env=env, check=True, **quiet)
    # Killed once measured: a Wine process takes two seconds to end after its window closed.
    kinds = {
        "panel": dict(title="Form1", command=["wine", os.path.join(folder, "lptpanel.exe")], kill=True),
        "floor": dict(title="Form1", command=["wine", os.path.join(folder, "floor_win32.exe")], kill=True),
        "controls": dict(title="Form1", command=["wine", os.path.join(folder, "floor_win32_controls.exe")],
                         kill=True),
    }
    log(f"Windows build under Wine: {len(kinds)} kinds x {launches} launches, interleaved")
    try:
        results = interleaved(kinds, launches, lambda kind: probe(build, env, **kind))
    finally:
        subprocess.run(["wineserver", "--kill"], env=env, **quiet)
        subprocess.run(["wineserver", "--wait"], env=env, **quiet)
    return results, sizes, None


# --- the table -------------------------------------------------------------------------

def machine():
    model = platform.processor() or "unknown"
    try:
        with open("/proc/cpuinfo") as cpuinfo:
            model = next(line.split(":", 1)[1].strip() for line in cpuinfo if line.startswith("model name"))
    except (OSError, StopIteration):
        pass
    memory = ""
    try:
        with open("/proc/meminfo") as meminfo:
            kib = int(next(line.split()[1] for line in meminfo if line.startswith("MemTotal")))
            memory = f"{kib / 1024 / 1024:.0f} GiB"
    except (OSError, StopIteration):
        pass
    system = platform.freedesktop_os_release().get("PRETTY_NAME", "") if hasattr(platform, "freedesktop_os_release") else ""
    versions = []
    for name, command in (("Qt", ["qtpaths6", "--qt-version"]), ("Wine", ["wine", "--version"]),
                          ("Xvfb", ["dpkg-query", "-W", "-f=${Version}", "xvfb"])):
        try:
            out = subprocess.run(command, capture_output=True, text=True, timeout=30).stdout.strip()
            if out:
                versions.append(f"{name} {out.removeprefix('wine-')}")
        except (OSError, subprocess.TimeoutExpired):
            pass
    return (f"{model}, {os.cpu_count()} cores, {memory} memory; {system}, kernel {platform.release()}; "
            + ", ".join(versions))


def spread_of(records, key, scale=1.0):
    values = [record[key] * scale for record in records if key in record]
    return Spread(values) if values else None


def wine_table(wine):
    """exec -> window mapped under Wine beside both floors, and where lptpanel.exe's start goes:
    Wine's (the empty window), the common controls' (the same controls over the empty window)
    and the program's own (lptpanel.exe over the same controls), each a difference of medians."""
    lines = []
    add = lines.append
    count = len(wine["panel"])
    panel, floor, controls = (spread_of(wine[k], "mapped_us", 1e-3) for k in ("panel", "floor", "controls"))
    add(f"Under Wine on the same Xvfb, {count} launches of each, interleaved, wineserver kept running.")
    add("Floor: one empty Win32 window of the same size. Same controls: the panel's ten controls,")
    add("captions and font with lptpanel's own manifest (common controls 6), no logic.")
    add("")
    add("| Figure | lptpanel.exe | Floor | lptpanel ÷ floor | Same controls | lptpanel ÷ same controls |")
    add("|---|---|---|---|---|---|")
    add(f"| exec → window mapped, under Wine | {fmt_spread(panel, 'ms')} | {fmt_spread(floor, 'ms')} | "
        f"{ratio(panel, floor)} | {fmt_spread(controls, 'ms')} | {ratio(panel, controls)} |")
    add("")
    add("| Share of lptpanel.exe's start (exec → window mapped, medians) | Time | Of the whole |")
    add("|---|---|---|")
    total = panel.median
    for label, value in (("Wine: starting a process with one empty window", floor.median),
                         ("Common controls: the ten controls with Common Controls 6", controls.median - floor.median),
                         ("lptpanel.exe's own (its code, the C++ runtime, inpout32.dll's load, the icon)",
                          panel.median - controls.median)):
        add(f"| {label} | {fmt(value, 'ms')} | {100 * value / total:.0f} % |")
    return "\n".join(lines)


def table(inprocess, linux, session_bus, wine, wine_sizes, wine_note, launches):
    lines = []
    add = lines.append
    add("### In-process: real Qt widgets (offscreen), a port that only counts")
    add("")
    add("Timed from the delivery of the mouse release to the return of the click's last write;")
    add("median (min–max) of the means of all repetitions of all benchmark processes.")
    add("Hardware: about 1 µs per data-register write on an ISA-class port.")
    add("")
    add("| Step | lptpanel | Hardware for the same writes | lptpanel ÷ hardware |")
    add("|---|---|---|---|")
    rows = [("One box change (8 writes)", "Box_Change", 8),
            ("\"Alle - Ein\" from all off (65 writes)", "Alle_Ein_From_All_Off", 65),
            ("\"Alle - Aus\" from all on (65 writes)", "Alle_Aus_From_All_On", 65),
            ("\"Alle - Ein\", handler alone on the Qt boxes (65 writes)", "Alle_Ein_Handler_Only", 65),
            ("\"Alle - Ein\", null toolkit: the panel's own code (65 writes)", "Alle_Ein_Null_Toolkit", 65),
            ("One write, Module1::Out32 → port (software cost per write)", "Out32_Per_Write", 1)]
    for label, name, writes in rows:
        spread = inprocess.get(name)
        hardware = writes * HARDWARE_WRITE_US
        add(f"| {label} | {fmt_spread_us(spread)} | {fmt(hardware, 'µs')} | "
            f"{spread.median / hardware:.3f} |" if spread else f"| {label} | – | {fmt(hardware, 'µs')} | – |")
    add("")
    add(f"### Whole process under Xvfb: {launches} launches of each, interleaved")
    add("")
    add("Median (min–max). Times from just before the exec, taken by an outside probe from the")
    add("port trace (`--simulate`) and from X events. Floor: a Qt program showing one empty window")
    add("of the same size. Same controls: the panel's ten controls and captions, no logic.")
    add("The first frame with every control drawn is what the user sees: the first contents of the")
    add("window (read at each XDamage report) that are the window as it stays once the program is idle.")
    realtime = all(r.get("probe_realtime") for records in linux.values() for r in records)
    add("Memory is read once the program has used no processor time for 100 ms; the probe "
        + ("ran at a real-time priority; " if realtime else "could not get a real-time priority (times may include waits for a processor); ")
        + ("the programs had a D-Bus session bus, as on a desktop." if session_bus else
           "there was no D-Bus session bus (dbus-daemon missing): Qt's accessibility bridge makes lptpanel fork to autolaunch one."))
    add("")
    panel, floor, controls = linux["panel"], linux["floor"], linux["controls"]
    clicks, controls_clicks = linux["panel_click"], linux["controls_click"]
    add("| Figure | lptpanel | Floor | lptpanel ÷ floor | Same controls | lptpanel ÷ same controls |")
    add("|---|---|---|---|---|---|")
    first = spread_of(panel, "first_write_us", 1e-3)
    mapped = [spread_of(r, "mapped_us", 1e-3) for r in (panel, floor, controls)]
    shown = [spread_of(r, "first_frame_us", 1e-3) for r in (panel, floor, controls)]
    add(f"| **exec → first frame with every control drawn** | **{fmt_spread(shown[0], 'ms')}** | "
        f"{fmt_spread(shown[1], 'ms')} | {ratio(shown[0], shown[1])} | {fmt_spread(shown[2], 'ms')} | "
        f"**{ratio(shown[0], shown[2])}** |")
    if "panel_gtk" in linux:
        gtk_first = spread_of(linux["panel_gtk"], "first_write_us", 1e-3)
        gtk_mapped = [spread_of(linux[k], "mapped_us", 1e-3) for k in ("panel_gtk", "controls_gtk")]
        gtk_shown = [spread_of(linux[k], "first_frame_us", 1e-3) for k in ("panel_gtk", "controls_gtk")]
        add(f"| **the same, GTK's theme ({GTK_FONT})** | **{fmt_spread(gtk_shown[0], 'ms')}** | – | – | "
            f"{fmt_spread(gtk_shown[1], 'ms')} | **{ratio(*gtk_shown)}** |")
    add(f"| exec → first write (255) | {fmt_spread(first, 'ms')} | – | – | – | – |")
    add(f"| exec → window mapped | {fmt_spread(mapped[0], 'ms')} | {fmt_spread(mapped[1], 'ms')} | "
        f"{ratio(mapped[0], mapped[1])} | {fmt_spread(mapped[2], 'ms')} | {ratio(mapped[0], mapped[2])} |")
    if "panel_gtk" in linux:
        add(f"| exec → first write (255), GTK's theme | {fmt_spread(gtk_first, 'ms')} | – | – | – | – |")
        add(f"| exec → window mapped, GTK's theme | {fmt_spread(gtk_mapped[0], 'ms')} | – | – | "
            f"{fmt_spread(gtk_mapped[1], 'ms')} | {ratio(*gtk_mapped)} |")
    traced = panel + clicks + linux["panel_no_bus"] + linux.get("panel_gtk", [])
    before = sum(1 for r in traced if r.get("first_write_before_map"))
    add(f"| first write before the window mapped | {before} of {len(traced)} launches | – | – | – | – |")
    no_bus = [spread_of(linux[k], "mapped_us", 1e-3) for k in ("panel_no_bus", "floor_no_bus")]
    add(f"| exec → window mapped, D-Bus switched off | {fmt_spread(no_bus[0], 'ms')} | {fmt_spread(no_bus[1], 'ms')} | "
        f"{ratio(no_bus[0], no_bus[1])} | – | – |")
    click_first = spread_of(clicks, "click_first_us", 1e-3)
    click_last = spread_of(clicks, "click_us", 1e-3)
    floor_click = spread_of(controls_clicks, "click_us", 1e-3)
    add(f"| XTEST release on \"Alle - Ein\" → its first write | {fmt_spread(click_first, 'ms')} | – | – | "
        f"{fmt_spread(floor_click, 'ms')} (→ its one line) | {ratio(click_first, floor_click)} |")
    add(f"| XTEST release on \"Alle - Ein\" → its 65th write | {fmt_spread(click_last, 'ms')} | – | – | – | – |")
    tk_click = spread_of(linux["tk_click"], "click_us", 1e-3) if "tk_click" in linux else None
    for label, key in (("peak resident memory (ru_maxrss)", "maxrss_kib"),
                       ("resident while open and idle (VmRSS)", "VmRSS_kib"),
                       ("of it private, anonymous (RssAnon)", "RssAnon_kib")):
        values = [spread_of(r, key, 1 / 1024) for r in (panel, floor, controls)]
        add(f"| {label} | {fmt_spread(values[0], 'MiB')} | {fmt_spread(values[1], 'MiB')} | "
            f"{ratio(values[0], values[1])} | {fmt_spread(values[2], 'MiB')} | {ratio(values[0], values[2])} |")
    add("")
    if tk_click:
        add("The same click on another toolkit's button: a Tk 8.6 panel (`bench/tk_panel.tcl`, run by wish) with")
        add("\"Alle - Ein\" alone at the same place, printing one line when clicked, in the same rounds.")
        add("")
        add("| Figure | lptpanel | Tk panel | lptpanel ÷ Tk |")
        add("|---|---|---|---|")
        add(f"| XTEST release on \"Alle - Ein\" → its first write (Tk: its one line) | {fmt_spread(click_first, 'ms')} | "
            f"{fmt_spread(tk_click, 'ms')} | {ratio(click_first, tk_click)} |")
    else:
        add("The same click on a Tk panel: not measured (wish, from the tk package, is not installed).")
    add("")
    add("### Windows build")
    add("")
    if wine_sizes:
        add("| File | Size |")
        add("|---|---|")
        for name, size in wine_sizes.items():
            add(f"| {name} | {size / 1024:.1f} KiB ({size} bytes) |")
        add("")
    if wine:
        add(wine_table(wine))
    else:
        add(f"Under Wine: {wine_note}.")
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", required=True, help="the optimised build (bench preset)")
    parser.add_argument("--win32", help="the Windows build (win32 preset)")
    parser.add_argument("--launches", type=int, default=40)
    parser.add_argument("--wine-launches", type=int, default=30)
    parser.add_argument("--processes", type=int, default=5, help="in-process benchmark processes")
    parser.add_argument("--repetitions", type=int, default=3, help="repetitions in each of them")
    parser.add_argument("--raw", help="also write every measurement to this JSON file")
    parser.add_argument("--wine-only", action="store_true", help="only the Windows build under Wine")
    parser.add_argument("--lang", default=ENGLISH, help="the locale the programs run in (LANG), e.g. de_DE.UTF-8")
    arguments = parser.parse_args()
    build = os.path.abspath(arguments.build)
    win32 = os.path.abspath(arguments.win32) if arguments.win32 else None

    load_before = " ".join(f"{value:.2f}" for value in os.getloadavg())
    started = time.monotonic()
    if arguments.wine_only:
        with XServer() as x:
            x.env = in_language(x.env, arguments.lang)
            wine, wine_sizes, wine_note = run_wine(build, win32, x, arguments.wine_launches)
        if arguments.raw:
            with open(arguments.raw, "w") as raw:
                json.dump({"wine": wine, "wine_sizes": wine_sizes}, raw, indent=1)
        print(f"Machine: {machine()}; load average before measuring {load_before}")
        print(wine_table(wine) if wine else f"Under Wine: {wine_note}.")
        return
    inprocess, context = run_inprocess(build, arguments.processes, arguments.repetitions)
    with XServer() as x, SessionBus(in_language(x.env, arguments.lang)) as bus:
        x.env = in_language(x.env, arguments.lang)
        linux = run_linux(build, x, bus, arguments.launches)
        session_bus = bus.address is not None
        wine, wine_sizes, wine_note = run_wine(build, win32, x, arguments.wine_launches)
    if wine_note:
        log(f"Wine: {wine_note}")
    if arguments.raw:
        with open(arguments.raw, "w") as raw:
            json.dump({"inprocess": {k: v.values for k, v in inprocess.items()}, "benchmark_context": context,
                       "linux": linux, "wine": wine, "wine_sizes": wine_sizes}, raw, indent=1)
    print(f"Machine: {machine()}; load average before measuring {load_before}")
    print(f"Produced by `bench/run` in {time.monotonic() - started:.0f} s of measuring.")
    print()
    print(table(inprocess, linux, session_bus, wine, wine_sizes, wine_note, arguments.launches))


if __name__ == "__main__":
    main()
