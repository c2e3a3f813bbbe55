"""Made-up machines for the real binary: root runs it in a private mount namespace with its own
/proc/sys/dev/parport, /dev and /etc/xdg, and a settings folder of its own."""
import os
import shlex
import shutil
import subprocess
import tempfile


def namespaces_work():
    """Whether root can lay out the made-up machines here, with a device node of the ppdev
    major that no driver serves (as where ppdev is not loaded) and one of /dev/null."""
    if os.geteuid() != 0:
        return False
    with tempfile.TemporaryDirectory() as root:
        probe = subprocess.run(
            ["unshare", "--mount", "--propagation", "private", "sh", "-c",
             f"set -e; mount --bind {shlex.quote(root)} /proc/sys/dev; mount -t tmpfs probe /dev;"
             " mknod /dev/null c 1 3; mknod /dev/parport0 c 99 0; : </dev/null; : <>/dev/parport0"],
            stdin=subprocess.DEVNULL, capture_output=True, text=True)
    return probe.returncode != 0 and probe.stderr.count("No such device or address") == 1


def _unsearchable_ancestor(path):
    """The topmost folder above path that other users may not enter (mode 0700 homes), or None."""
    found = None
    folder = os.path.dirname(os.path.abspath(path))
    while folder != "/":
        if not os.stat(folder).st_mode & 0o001:
            found = folder
        folder = os.path.dirname(folder)
    return found


def readable_copies(root, paths):
    """Shell lines that let another user reach paths (the program, its catalogue) where a folder
    above them is closed to others (a clone in a mode 0700 home): a copy of each, readable by
    all, in root/readable, bound over that folder in the namespace. Empty where nothing is closed."""
    lines = []
    closed = {}
    for path in paths:
        ancestor = _unsearchable_ancestor(path)
        if ancestor:
            closed.setdefault(ancestor, []).append(path)
    for number, (ancestor, inside) in enumerate(sorted(closed.items())):
        stage = os.path.join(root, "readable", str(number))
        for path in inside:
            copy = os.path.join(stage, os.path.relpath(path, ancestor))
            os.makedirs(os.path.dirname(copy), exist_ok=True)
            if os.path.isdir(path):
                shutil.copytree(path, copy, dirs_exist_ok=True)
            else:
                shutil.copy2(path, copy)
        subprocess.run(["chmod", "-R", "a+rX", os.path.join(root, "readable")], check=True)
        lines.append(f"mount --bind {shlex.quote(stage)} {shlex.quote(ancestor)}")
    return lines


def command(root, program, ports, dev="", user=None, user_file=None, machine_file=None,
            config_home="config", user_file_mode=None, readable=()):
    """The command that runs program (a list) as root (or as the user that setpriv's options user give) in a private mount namespace whose /proc/sys/dev/parport
    lists ports ({name: base-addr}), whose /dev holds what the shell lines dev make, and whose
    /etc/xdg is empty but for machine_file's text as lptpanel/lptpanel.conf. The user's
    settings folder is root/config_home (XDG_CONFIG_HOME; None: unset, HOME is root/home),
    with user_file's text (or bytes) as lptpanel/lptpanel.conf (None: not even the folder lptpanel) (its mode user_file_mode, if given).
    The tree is made in root, an empty folder. With user, readable names what that user must
    be able to read besides the program (its catalogue): see readable_copies."""
    os.chmod(root, 0o755)
    for port, base_addr in ports.items():
        os.makedirs(os.path.join(root, "parport", port))
        with open(os.path.join(root, "parport", port, "base-addr"), "w") as file:
            file.write(base_addr)
    home = os.path.join(root, "home")
    config = os.path.join(root, config_home) if config_home else os.path.join(home, ".config")
    xdg = os.path.join(root, "xdg")
    for folder, text in [(config, user_file), (xdg, machine_file)]:
        os.makedirs(folder, exist_ok=True)
        if text is not None:
            os.makedirs(os.path.join(folder, "lptpanel"))
            with open(os.path.join(folder, "lptpanel", "lptpanel.conf"), "wb" if isinstance(text, bytes) else "w") as file:
                file.write(text)
    os.makedirs(home, exist_ok=True)
    subprocess.run(["chmod", "-R", "a+rX", home, config, xdg], check=True)
    if user_file_mode is not None:
        os.chmod(os.path.join(config, "lptpanel", "lptpanel.conf"), user_file_mode)
    # Bound last: the bind may hide root itself from the lines before it.
    copies = readable_copies(root, [program[0], *readable]) if user else []
    program = " ".join(shlex.quote(word) for word in program)
    if user:
        program = f"setpriv {user} {program}"
    environment = f"HOME={shlex.quote(home)} " + (f"XDG_CONFIG_HOME={shlex.quote(config)}" if config_home
                                                  else "XDG_CONFIG_HOME=")
    script = "\n".join([
        "set -e",
        f"mount --bind {shlex.quote(root)} /proc/sys/dev",
        f"mount --bind {shlex.quote(xdg)} /etc/xdg",
        "mount -t tmpfs -o mode=755 lptpanel-test-dev /dev",
        "mknod -m 666 /dev/null c 1 3",
        "mknod -m 666 /dev/zero c 1 5",
        "mknod -m 666 /dev/urandom c 1 9",
        dev or "true",
        *copies,
        f"{environment} exec {program}",
    ])
    return ["unshare", "--mount", "--propagation", "private", "sh", "-c", script]
