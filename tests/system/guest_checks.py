#!/usr/bin/python3
"""Runs inside the booted Debian guest, started at boot by lptpanel-system-checks.service.

Uses the installed lptpanel as its users do: a member of lp on the guest's own X server (real
input through XTEST), a user outside lp, a second instance, the second port chosen with --port,
the ports offered where there is none at the address asked for (one taken from the keyboard),
another program reading the port back, the member's lptctl through the panel on a private
session bus, and one holding the port until a waiting lptpanel gets it. It
judges nothing itself: it reports what it saw to the host over the second serial line, and
before each step that may write to a port it marks the place, waiting until the host has noted
where QEMU's trace of the ports stands, so the host can give every write to its step.

plan.json beside this file names the rows of tests/scenarios.txt to click through, on the port
at 888 and on the ones chosen with --port. The handover comes last: a kernel that locks up in it
costs no other step.

Line protocol on /dev/ttyS1, one line each way:
  guest: "@@mark <name>"             host: any line, once it has read the trace up to here
  guest: "@@report <name> <json>"    what a step saw
  guest: "@@done"                    then the host ends QEMU (the guest powers off, should it not)
"""
import grp
import json
import os
import pwd
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import scenarios  # noqa: E402
from layout import centre, control_rect  # noqa: E402
from xserver import XServer  # noqa: E402

LINK = "/dev/ttyS1"
DEVICE = "/dev/parport0"                    # the port at 888, lptpanel's own
DEVICES = ("/dev/parport0", "/dev/parport1")   # the guest's ports at 0x378 and 0x278
READER = os.path.join(HERE, "ppdev_reader")
MEMBER, OUTSIDER = "panelist", "outsider"   # the member of lp, the user outside it
CLICK_GAP = 0.3      # s between clicks: no two clicks ever make a double click
WINDOW_LIMIT = 30    # s for a window to map
# s into lptpanel's wait for the port (3 s) its holder is ended: the rest is for the holder's
# exit to reach the kernel, which a guest on a busy host took over 2 s for.
HANDOVER_AFTER = 1.0


class Host:
    def __init__(self):
        subprocess.run(["stty", "-F", LINK, "raw", "-echo", "115200"], check=True)
        self.link = open(LINK, "r+b", buffering=0)

    def send(self, line):
        self.link.write(line.encode() + b"\n")

    def mark(self, name, after=None):
        """A mark in the port's trace, once the host has answered. after=(mark, device, count): the
        host answers once it has seen count data writes on device's port since that mark (up to
        its deadline), so that what follows this mark comes after them."""
        self.send(f"@@mark {name}" + (" @@after {} {} {}".format(*after) if after else ""))
        answer = b""
        while not answer.endswith(b"\n"):
            answer += self.link.read(1)

    def report(self, name, **facts):
        self.send(f"@@report {name} {json.dumps(facts)}")


def read_data_register(device=DEVICE):
    """The data register as another program sees it (PPRDATA on its own claim)."""
    try:
        result = subprocess.run([READER, device, "read"], capture_output=True, text=True, timeout=20)
    except subprocess.TimeoutExpired:
        return "no answer within 20 s"
    words = result.stdout.split()
    return int(words[1]) if result.returncode == 0 and words[:1] == ["data"] else \
        f"exit {result.returncode}: {result.stdout.strip()} {result.stderr.strip()}"


def as_user(user, command):
    return ["setpriv", f"--reuid={user}", f"--regid={user}", "--init-groups", "--", *command]


def user_env(user):
    """A session's environment for the user, with its runtime folder."""
    account = pwd.getpwnam(user)
    runtime = f"/run/user/{account.pw_uid}"
    os.makedirs(runtime, mode=0o700, exist_ok=True)
    os.chown(runtime, account.pw_uid, account.pw_gid)
    return {"HOME": account.pw_dir, "USER": user, "LANG": "C.UTF-8", "PATH": "/usr/local/bin:/usr/bin:/bin",
            "XDG_RUNTIME_DIR": runtime}


class Panel:
    """The installed /usr/bin/lptpanel, started as one of the guest's users. session_bus: on a
    private session bus of its own (dbus-run-session), whose address is in self.env then."""

    def __init__(self, x, user, arguments=(), session_bus=False):
        self.env = dict(user_env(user), DISPLAY=x.display)
        command = ["/usr/bin/lptpanel", *arguments]
        if session_bus:
            # The shell tells its pid, which exec makes lptpanel's, and the bus's address.
            command = ["dbus-run-session", "--", "sh", "-c",
                       'echo "$$ $DBUS_SESSION_BUS_ADDRESS"; exec "$@"', "sh", *command]
        # setpriv execs in place: the pid is lptpanel's, as its window's _NET_WM_PID says.
        self.began = time.monotonic()
        self.process = subprocess.Popen(as_user(user, command), env=self.env, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.pid = self.process.pid
        if session_bus:
            pid, _, address = self.process.stdout.readline().strip().partition(" ")
            self.pid = int(pid) if pid.isdigit() else None
            self.env["DBUS_SESSION_BUS_ADDRESS"] = address

    def finish(self, timeout=15):
        try:
            out, errors = self.process.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            out, errors = self.process.communicate()
            errors += f"\n(killed: still running {timeout} s after it should have ended)"
        return {"status": self.process.returncode, "stdout": out, "stderr": errors}

    def answer_box(self, x, shown, window, key="Return"):
        """Ends a start that showed its message box (shown "lptpanel") by answering the box with
        key, or any other start by killing it; returns finish()'s facts."""
        if shown == "lptpanel":
            x.key(window, key)
        else:
            self.process.kill()
        return self.finish()


def wait_for_any_window(x, names, pid, timeout=WINDOW_LIMIT):
    """(name, window) of the first of the process's windows to map, or (None, None); looks at least once."""
    deadline = time.monotonic() + timeout
    while True:
        for name in names:
            found = subprocess.run(["xdotool", "search", "--onlyvisible", "--all", "--pid", str(pid),
                                    "--name", f"^{name}$"], env=x.env, capture_output=True, text=True)
            if found.stdout.split():
                return name, int(found.stdout.split()[0])
        if time.monotonic() >= deadline:
            return None, None
        time.sleep(0.05)


def boot_facts(host):
    modules = {name: os.path.isdir(f"/sys/module/{name}") for name in ("parport", "parport_pc", "ppdev")}
    devices = {}
    for path in DEVICES:
        try:
            node = os.stat(path)
            devices[path] = {"owner": pwd.getpwuid(node.st_uid).pw_name, "group": grp.getgrgid(node.st_gid).gr_name,
                             "mode": f"{node.st_mode & 0o7777:04o}"}
        except OSError as error:
            devices[path] = {"error": str(error)}
    listed = subprocess.run("grep -lxs ppdev /etc/modules-load.d/*.conf /run/modules-load.d/*.conf "
                            "/usr/lib/modules-load.d/*.conf /etc/modules", shell=True,
                            capture_output=True, text=True).stdout.split()
    journal = subprocess.run(["journalctl", "-b", "-o", "short-monotonic", "--no-pager"], capture_output=True,
                             text=True).stdout.splitlines()
    bases, irqs = {}, {}
    for path in DEVICES:
        entry = f"/proc/sys/dev/parport/{os.path.basename(path)}"
        try:
            bases[path] = open(f"{entry}/base-addr").read().split()
            irqs[path] = open(f"{entry}/irq").read().strip()
        except OSError as error:
            bases[path] = irqs[path] = str(error)
    host.report("boot", modules=modules, devices=devices, base_addrs=bases, irqs=irqs,
                modules_load=listed,
                journal=[line for line in journal if "ppdev" in line or "parport" in line])
    host.mark("boot-read")
    host.report("boot-read", data=read_data_register())


def click_through(x, window, steps):
    for step in steps:
        x.click(window, *centre(step))
        time.sleep(CLICK_GAP)


def clicked_and_closed(host, x, panel, name, steps, shown, window, written):
    """The steps clicked on the panel's Form1, then its close request; what the panel did.
    written=(mark, device, count): the close request waits until the port has seen the clicks'
    writes, count data writes since that mark (see Host.mark)."""
    if shown == "Form1":
        click_through(x, window, steps)
        host.mark(f"{name}:close", after=written)
        x.close_window(window)
    else:
        host.mark(f"{name}:close")
        panel.process.kill()
    facts = panel.finish()
    host.mark(f"{name}:end")
    return facts


def run_writes(scenario):
    """Every write of a run of the scenario, start-up's first, from the table beside this file."""
    return scenarios.startup_writes(os.path.join(HERE, "scenarios.txt")) + scenario.all_writes()


def scenario_run(host, x, scenario, name=None, arguments=(), device=DEVICE):
    name = name or scenario.name
    host.mark(f"{name}:start")
    panel = Panel(x, MEMBER, arguments)
    shown, window = wait_for_any_window(x, ["Form1", "lptpanel"], panel.process.pid)
    facts = clicked_and_closed(host, x, panel, name, scenario.steps, shown, window,
                               written=(f"{name}:start", device, len(run_writes(scenario))))
    host.report(name, window=shown, data=read_data_register(device),
                **({"data_at_888": read_data_register()} if device != DEVICE else {}), **facts)


def settings_file(user):
    return os.path.join(pwd.getpwnam(user).pw_dir, ".config", "lptpanel", "lptpanel.conf")


def settings_text(user):
    """The user's settings file as lptpanel left it (None: there is none)."""
    try:
        with open(settings_file(user), encoding="utf-8") as settings:
            return settings.read()
    except FileNotFoundError:
        return None


def refused_run(host, x, name, user, arguments=(), key="Return"):
    """A start that must end in a message box: the box is answered with the key given."""
    host.mark(f"{name}:start")
    panel = Panel(x, user, arguments)
    shown, window = wait_for_any_window(x, ["lptpanel", "Form1"], panel.process.pid)
    seconds = time.monotonic() - panel.began
    facts = panel.answer_box(x, shown, window, key)
    host.mark(f"{name}:end")
    host.report(name, window=shown, seconds=round(seconds, 2), settings=settings_text(user), **facts)


def offered_run(host, x, scenario, name, arguments, keys, device):
    """A start with no port where the member asked: the message box offers the ports there are, the
    keys take one, and the panel starts on it. The settings file it keeps is reported and removed,
    so that the runs after this one start as before."""
    host.mark(f"{name}:start")
    panel = Panel(x, MEMBER, arguments)
    offer, box = wait_for_any_window(x, ["lptpanel", "Form1"], panel.process.pid)
    shown, window = None, None
    if offer == "lptpanel":
        x.key(box, *keys)
        shown, window = wait_for_any_window(x, ["Form1"], panel.process.pid)
    facts = clicked_and_closed(host, x, panel, name, scenario.steps, shown, window,
                               written=(f"{name}:start", device, len(run_writes(scenario))))
    settings = settings_text(MEMBER)
    if settings is not None:
        os.remove(settings_file(MEMBER))
    host.report(name, offer=offer, window=shown, settings=settings, data=read_data_register(device),
                data_at_888=read_data_register(), **facts)


def second_instance_run(host, x, scenario):
    host.mark("second:start")
    first = Panel(x, MEMBER)
    shown, window = wait_for_any_window(x, ["Form1", "lptpanel"], first.process.pid)
    second_facts, second_shown, seconds, waited = {}, None, None, None
    if shown == "Form1":
        click_through(x, window, scenario.steps[:1])
        later = sum(len(writes) for writes in scenario.writes[1:])
        host.mark("second:second-start", after=("second:start", DEVICE, len(run_writes(scenario)) - later))
        second = Panel(x, MEMBER)
        # lptpanel keeps the device open only while it waits for its claim: seen open, the box
        # that follows comes from that wait, not from a refusal before it. Each wait has its own
        # deadline: on a loaded guest the start alone takes seconds.
        waited = opened(second.process.pid, DEVICE)
        second_shown, box = wait_for_any_window(x, ["lptpanel", "Form1"], second.process.pid)
        seconds = round(time.monotonic() - second.began, 2)
        second_facts = second.answer_box(x, second_shown, box)
        host.mark("second:second-end")
        click_through(x, window, scenario.steps[1:])
        host.mark("second:close", after=("second:second-end", DEVICE, later))
        x.close_window(window)
    else:
        first.process.kill()
    facts = first.finish()
    host.mark("second:end")
    host.report("second", window=shown, data=read_data_register(), second_window=second_shown,
                second_seconds=seconds, second_waited=waited is not None, second=second_facts, **facts)


def opened(pid, path, timeout=WINDOW_LIMIT):
    """Seconds until the process has path open (None if it never does, or ends first)."""
    began = time.monotonic()
    while time.monotonic() - began < timeout:
        try:
            if any(os.readlink(f"/proc/{pid}/fd/{fd}") == path for fd in os.listdir(f"/proc/{pid}/fd")):
                return time.monotonic() - began
        except OSError:   # a file closed while looking, or the process gone
            if not os.path.exists(f"/proc/{pid}"):
                return None
        time.sleep(0.02)
    return None


def handover_run(host, x, scenario):
    """Another program holds the port while lptpanel starts, and ends (killed, without a release:
    the kernel lets the port go at its exit) while lptpanel waits; lptpanel must then get the port.
    lptpanel opens the device at its first write, before its window, and waits from there."""
    host.mark("handover:start")
    holder = subprocess.Popen([READER, DEVICE, "end-after", str(1000 * (WINDOW_LIMIT + 10))],
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    claimed = holder.stdout.readline()
    host.mark("handover:held")
    panel = Panel(x, MEMBER)
    waiting = opened(panel.process.pid, DEVICE)
    end_at = time.monotonic() + (HANDOVER_AFTER if waiting is not None else 0)
    # No window while the port is held, looked for at once: on a busy host the look alone can take
    # seconds, which must not come out of the holder's time to end.
    early, _ = wait_for_any_window(x, ["Form1", "lptpanel"], panel.process.pid, timeout=0)
    time.sleep(max(0.0, end_at - time.monotonic()))
    holder.terminate()
    try:
        out, errors = holder.communicate(timeout=20)
    except subprocess.TimeoutExpired:   # stuck in the kernel, where no signal reaches it
        out, errors = "", "still there 20 s after SIGTERM"
    ended = time.monotonic()
    shown, window = wait_for_any_window(x, ["Form1", "lptpanel"], panel.process.pid)
    seconds = time.monotonic() - ended
    if shown == "Form1":
        click_through(x, window, scenario.steps)
        # The holder wrote before it said "claimed": every write since is lptpanel's.
        host.mark("handover:close", after=("handover:held", DEVICE, len(run_writes(scenario))))
    else:
        host.mark("handover:close")
    if shown == "Form1":
        x.close_window(window)
        facts = panel.finish()
    else:
        facts = panel.answer_box(x, shown, window)
    host.mark("handover:end")
    host.report("handover", window=shown, early_window=early, seconds=round(seconds, 2),
                waiting=waiting and round(waiting, 2), ended=round(ended - panel.began, 2), data=read_data_register(),
                holder={"status": holder.returncode, "stdout": claimed + out, "stderr": errors}, **facts)


def lptctl(env, *arguments, user=MEMBER):
    """The installed lptctl run as a script runs it: its status and output."""
    if user != MEMBER:   # the member's session bus, but the user's own runtime folder
        env = dict(env, **{key: value for key, value in user_env(user).items() if key != "PATH"})
    try:
        done = subprocess.run(as_user(user, ["/usr/bin/lptctl", *arguments]), env=env, capture_output=True,
                              text=True, timeout=60, stdin=subprocess.DEVNULL)
    except subprocess.TimeoutExpired:
        return {"status": None, "out": "", "err": "no end within 60 s"}
    return {"status": done.returncode, "out": done.stdout, "err": done.stderr}


def panel_listed(env, timeout=WINDOW_LIMIT):
    """lptctl list's output once it names the panel's port (the panel owns its bus name), or the
    last output when it never does."""
    deadline = time.monotonic() + timeout
    while True:
        listed = lptctl(env, "list")
        if any(line.endswith(" lptpanel") for line in listed["out"].splitlines()) or time.monotonic() >= deadline:
            return listed
        time.sleep(0.1)


def box_inside(k, margin=2):
    """Box k's rectangle less its edges, which the box beside it shares and may draw on."""
    left, top, width, height = control_rect(f"box{k}")
    return left + margin, top + margin, width - 2 * margin, height - 2 * margin


def box_looks(x, window):
    """Box k's pixels, k = 1..8, as the X server shows them."""
    from Xlib import X, display
    connection = display.Display(x.display)
    try:
        target = connection.create_resource_object("window", window)
        return [target.get_image(*box_inside(k), X.ZPixmap, 0xFFFFFFFF).data for k in range(1, 9)]
    finally:
        connection.close()


def settled_looks(x, window, timeout=WINDOW_LIMIT):
    """The boxes once two looks a moment apart are the same (the window painted)."""
    deadline = time.monotonic() + timeout
    looks = box_looks(x, window)
    while time.monotonic() < deadline:
        time.sleep(0.2)
        again = box_looks(x, window)
        if again == looks:
            return looks
        looks = again
    return looks


def changed_boxes(x, window, before, expected, timeout=WINDOW_LIMIT):
    """The boxes that look other than before, once they are the ones expected (up to the
    deadline: the last seen then)."""
    deadline = time.monotonic() + timeout
    while True:
        changed = [k for k, (now, then) in enumerate(zip(box_looks(x, window), before), start=1) if now != then]
        if changed == expected or time.monotonic() >= deadline:
            return changed
        time.sleep(0.05)


def service_run(host, x, script):
    """The member's panel on a private session bus, and lptctl through it. script: the plan's
    steps, each a dict: do is "lptctl" (run by user with the arguments), "click" (on the control
    named) or "close" (the panel's window); each step between its marks, once the step before
    has its writes (that many on device's port). Where a step names the boxes checked after it,
    the boxes that then look other than at the start (all unchecked) are reported, once they are
    those or at the deadline. The host judges the writes, the answers and the boxes."""
    began = time.monotonic()
    host.mark("service:start")
    panel = Panel(x, MEMBER, session_bus=True)
    shown, window = wait_for_any_window(x, ["Form1", "lptpanel"], panel.pid) if panel.pid else (None, None)
    listed = panel_listed(panel.env) if shown == "Form1" else {}
    unchecked = settled_looks(x, window) if listed.get("status") == 0 else None
    runs, looks = {}, {}
    previous = ("service:start", DEVICE, len(scenarios.startup_writes(os.path.join(HERE, "scenarios.txt"))))
    for step in script if listed.get("status") == 0 else ():
        host.mark(f"service:{step['name']}", after=previous)
        if step["do"] == "click":
            x.click(window, *centre(step["arguments"][0]))
        elif step["do"] == "close":
            x.close_window(window)
            runs[step["name"]] = panel.finish()
        else:
            runs[step["name"]] = lptctl(panel.env, *step["arguments"], user=step["user"])
        if step.get("checked") is not None:
            looks[step["name"]] = changed_boxes(x, window, unchecked, step["checked"])
        previous = (f"service:{step['name']}", step["device"], step["writes"])
    if panel.process.poll() is None:   # the script did not get so far
        runs["close"] = panel.answer_box(x, shown, window)
    host.mark("service:end", after=previous)
    host.report("service", window=shown, listed=listed, runs=runs, looks=looks, data=read_data_register(),
                seconds=round(time.monotonic() - began, 1))


def main():
    host = Host()
    # The port may be probed late in the boot (parport_pc after ppdev), after this unit started:
    # once udev has handled the ports' events, the drivers' probes are over (everything the trace
    # has before the mark is theirs) and the nodes have their group and mode.
    subprocess.run(["udevadm", "settle", "--timeout=60"], check=False)
    host.mark("boot")
    boot_facts(host)
    table = {scenario.name: scenario for scenario in scenarios.load(os.path.join(HERE, "scenarios.txt"))}
    with open(os.path.join(HERE, "plan.json")) as plan_file:
        plan = json.load(plan_file)   # the rows of the table to click through, from the host
    with XServer() as x:
        for name in plan["scenarios"]:
            scenario_run(host, x, table[name])
        refused_run(host, x, "outsider", OUTSIDER)
        second_instance_run(host, x, table[plan["second_instance"]])
        for run in plan["chosen_ports"]:
            scenario_run(host, x, table[run["scenario"]], run["name"], run["arguments"], run["device"])
        refused_run(host, x, "no-port", MEMBER, plan["no_port"], "Escape")
        offered = plan["offered"]
        offered_run(host, x, table[offered["scenario"]], "offered", plan["no_port"], offered["keys"],
                    offered["device"])
        service_run(host, x, plan["service"])
        handover_run(host, x, table[plan["handover"]])
    host.send("@@done")


if __name__ == "__main__":
    try:
        main()
    except Exception as error:  # the host sees why, rather than waiting for a report that never comes
        import traceback
        with open(LINK, "wb", buffering=0) as link:
            for line in traceback.format_exc().splitlines():
                link.write(f"@@error {line}\n".encode())
        raise
    finally:
        subprocess.run(["systemctl", "--no-block", "poweroff"])
