#!/usr/bin/env python3
"""Debian's caching proxy, apt-cacher-ng, for the releases' archives: every root the package
tests make and every apt in them (piuparts', which empties its own archive between its steps,
among them) downloads through it, so a package is fetched from the mirror once and then kept
in the cache (LPTPANEL_CACHE/apt-cacher-ng) for later runs. CI starts no service: the tests'
fixture starts it, listening on loopback only, and stops it.
    archive_proxy.py start STATE_DIR     (its URL in STATE_DIR/url once it answers)
    archive_proxy.py stop STATE_DIR
LPTPANEL_ARCHIVE_PROXY names STATE_DIR in the environment of the tests that need it, which read
the URL with fresh_root.archive_proxy_url()."""
import os
import random
import shutil
import signal
import socket
import subprocess
import sys
import time

from fresh_root import CACHE

# apt-cacher-ng 3.7 cannot bind a port above 32767 ("Error resolving address for binding").
PORTS = range(20000, 32768)
START_LIMIT = 30   # s


def _free_port():
    for port in random.sample(PORTS, 50):
        with socket.socket() as probe:
            try:
                probe.bind(("127.0.0.1", port))
                return port
            except OSError:
                continue
    raise RuntimeError("archive_proxy: no free port on 127.0.0.1")


def _answers(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=1):
            return True
    except OSError:
        return False


def start(state_dir):
    if not shutil.which("apt-cacher-ng"):
        sys.exit("archive_proxy: apt-cacher-ng is missing (scripts/install-deps test installs it)")
    stop(state_dir)
    config = os.path.join(state_dir, "config")
    logs = os.path.join(state_dir, "logs")
    cache = os.path.join(CACHE, "apt-cacher-ng")
    for folder in (config, logs, cache):
        os.makedirs(folder, exist_ok=True)
    for attempt in range(3):
        port = _free_port()
        # A configuration of its own: the system's (its port open to the network, its remapping of
        # mirrors) is not read.
        with open(os.path.join(config, "acng.conf"), "w", encoding="utf-8") as file:
            file.write(f"CacheDir: {cache}\nLogDir: {logs}\nPort: {port}\nBindAddress: 127.0.0.1\n"
                       f"SocketPath: {os.path.join(state_dir, 'socket')}\nForeGround: 1\nReportPage:\n")
        with open(os.path.join(logs, "output.log"), "ab") as output:
            process = subprocess.Popen(["apt-cacher-ng", "-c", config], stdin=subprocess.DEVNULL, stdout=output,
                                       stderr=subprocess.STDOUT, start_new_session=True)
        deadline = time.monotonic() + START_LIMIT
        while process.poll() is None and not _answers(port) and time.monotonic() < deadline:
            time.sleep(0.1)
        if process.poll() is None and _answers(port):
            with open(os.path.join(state_dir, "pid"), "w", encoding="utf-8") as file:
                file.write(f"{process.pid}\n")
            partial = os.path.join(state_dir, "url.partial")
            with open(partial, "w", encoding="utf-8") as file:
                file.write(f"http://127.0.0.1:{port}/\n")
            os.replace(partial, os.path.join(state_dir, "url"))
            print(f"archive_proxy: apt-cacher-ng (pid {process.pid}) at http://127.0.0.1:{port}/, cache {cache}")
            return
        if process.poll() is None:
            process.kill()
        process.wait()
        print(f"archive_proxy: apt-cacher-ng did not answer on port {port} (attempt {attempt + 1})", flush=True)
    with open(os.path.join(logs, "output.log"), encoding="utf-8", errors="replace") as output:
        sys.exit("archive_proxy: apt-cacher-ng did not start:\n" + output.read()[-2000:])


def _running(pid):
    """Whether the process is there and not ended (a zombie that nobody has reaped yet)."""
    try:
        with open(f"/proc/{pid}/stat", encoding="utf-8") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] != "Z"
    except (FileNotFoundError, IndexError):
        return False


def stop(state_dir):
    for name in ("url", "url.partial"):
        try:
            os.remove(os.path.join(state_dir, name))
        except FileNotFoundError:
            pass
    try:
        with open(os.path.join(state_dir, "pid"), encoding="utf-8") as file:
            pid = int(file.read())
    except (FileNotFoundError, ValueError):
        return
    os.remove(os.path.join(state_dir, "pid"))
    # Only the proxy this started: its command line names this state's configuration.
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as cmdline:
            ours = os.path.join(state_dir, "config").encode() in cmdline.read()
    except FileNotFoundError:
        return
    if ours:
        os.kill(pid, signal.SIGTERM)
        deadline = time.monotonic() + 10
        while _running(pid) and time.monotonic() < deadline:
            time.sleep(0.1)
        print(f"archive_proxy: stopped apt-cacher-ng (pid {pid})")


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in ("start", "stop"):
        sys.exit("usage: archive_proxy.py start|stop STATE_DIR")
    state_dir = os.path.abspath(sys.argv[2])
    os.makedirs(state_dir, exist_ok=True)
    start(state_dir) if sys.argv[1] == "start" else stop(state_dir)


if __name__ == "__main__":
    main()
