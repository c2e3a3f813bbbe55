"""A save of the port taken from the offer, through the real Linux binary on a made-up machine
(made_up_machine) under Xvfb: run as root, as a user and as nobody (setpriv), the settings file
keeps its owner, group, mode, ACLs (getfacl), extended attributes (getfattr) and links; a
read-only file and one the save would make too large are left as they are, with a message; and
a save cut off by a signal leaves nothing behind. The made-up machine has no port at 888 and one
at 0x278, without ppdev: Enter takes the offered port, whose second message then ends the
program with status 1."""
import os
import select
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import made_up_machine  # noqa: E402
from xserver import XServer  # noqa: E402

LPTPANEL = os.environ["LPTPANEL"]
PORTS = {"parport0": "632\t1656\n"}
BEFORE = b"; relay card\n[lptpanel]\nport=0x3BC\n"
AFTER = b"; relay card\n[lptpanel]\nport=0x278\n"
USER, GROUP, LP = 4321, 4321, 7
AS_ROOT = None
AS_USER = f"--reuid={USER} --regid={GROUP} --groups={LP}"
AS_NOBODY = "--reuid=nobody --regid=nogroup --clear-groups"
KEPT = "lptpanel: The port chosen is used, but not kept for the next start: "


def facts(path):
    """What a save must keep of the file at path, besides its text: owner, group, mode, link
    count, its ACL as getfacl shows it and its extended attributes as getfattr dumps them."""
    status = os.stat(path)
    acl = subprocess.run(["getfacl", "--absolute-names", "--omit-header", path], capture_output=True, text=True,
                         check=True).stdout
    attributes = subprocess.run(["getfattr", "--absolute-names", "--dump", "--match=-", path],
                                capture_output=True, text=True, check=True).stdout
    return {"owner": status.st_uid, "group": status.st_gid, "mode": oct(status.st_mode & 0o7777),
            "links": status.st_nlink, "acl": acl, "xattrs": attributes.split("\n", 1)[-1]}


class Saves(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.x = XServer()

    @classmethod
    def tearDownClass(cls):
        cls.x.__exit__()

    def start(self, root, user, prepare, extra_env=None, user_file=BEFORE):
        """lptpanel on the made-up machine in root, its settings folder made by prepare(folder)."""
        command = made_up_machine.command(root, [LPTPANEL], PORTS, user=user and f"{user} --", user_file=user_file)
        folder = os.path.join(root, "config", "lptpanel")
        prepare(folder)
        env = dict(self.x.env, **(extra_env or {}))
        process = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE)
        self.addCleanup(lambda: process.poll() is None and (process.kill(), process.communicate()))
        return process, folder

    def take_the_offer(self, process):
        """Enter on the offer, then on the message that the port taken has no ppdev."""
        offer = self.x.wait_for_window("lptpanel", pid=process.pid)
        self.x.key(offer, "Return")
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            second = self.x.wait_for_window("lptpanel", pid=process.pid)
            if second != offer:
                self.x.key(second, "Return")
                return
            time.sleep(0.05)
        raise AssertionError("no second message")

    def test_each_kind_of_file(self):
        def own(owner, group, mode):
            def prepare(folder):
                file = os.path.join(folder, "lptpanel.conf")
                os.chown(file, owner, group)
                os.chmod(file, mode)
            return prepare

        def folder_of(owner, then=lambda folder: None):
            def prepare(folder):
                os.chown(folder, owner, owner)
                then(folder)
            return prepare

        def acl_and_note(folder):
            file = os.path.join(folder, "lptpanel.conf")
            subprocess.run(["setfacl", "-m", f"u:{USER}:rw,g:{LP}:r", file], check=True)
            subprocess.run(["setfattr", "-n", "user.note", "-v", "relay card", file], check=True)

        def dangling_link(folder):
            os.remove(os.path.join(folder, "lptpanel.conf"))
            os.symlink("../dotfiles/lptpanel.conf", os.path.join(folder, "lptpanel.conf"))

        def hard_link(folder):
            os.link(os.path.join(folder, "lptpanel.conf"), os.path.join(folder, "..", "other-name"))

        def near_limit(folder):
            with open(os.path.join(folder, "lptpanel.conf"), "wb") as file:
                file.write(b"[lptpanel]\n;" + b"x" * (1024 * 1024 - 13) + b"\n")

        # (name, as whom, prepare, the file that gets the text (from the settings folder), the
        # last line of standard error where the save is refused)
        rows = [
            ("root saves a user's file of mode 0600", AS_ROOT, own(USER, GROUP, 0o600), "lptpanel.conf", None),
            ("a user saves a file of group lp, mode 0640", AS_USER,
             folder_of(USER, own(USER, LP, 0o640)), "lptpanel.conf", None),
            ("nobody saves root's file of mode 0666 in its folder: written in place, not taken", AS_NOBODY,
             folder_of(65534, own(0, 0, 0o666)), "lptpanel.conf", None),
            ("an ACL and user.note", AS_ROOT, acl_and_note, "lptpanel.conf", None),
            ("a user's ACL and user.note", AS_USER,
             folder_of(USER, lambda folder: (own(USER, GROUP, 0o600)(folder), acl_and_note(folder))),
             "lptpanel.conf", None),
            ("a dangling symbolic link", AS_ROOT, dangling_link, "../dotfiles/lptpanel.conf", None),
            ("a second hard link", AS_ROOT, hard_link, "../other-name", None),
            ("read-only (0444), as root", AS_ROOT, own(0, 0, 0o444), "lptpanel.conf", "read-only"),
            ("read-only (0444), its user's", AS_USER, folder_of(USER, own(USER, GROUP, 0o444)), "lptpanel.conf",
             "read-only"),
            ("the saved file would be over 1 MiB", AS_ROOT, near_limit, "lptpanel.conf", "too large"),
        ]
        for name, user, prepare, real, refused in rows:
            with self.subTest(name), tempfile.TemporaryDirectory() as root:
                process, folder = self.start(root, user, prepare)
                real = os.path.normpath(os.path.join(folder, real))
                exists = os.path.exists(real)
                with open(real, "rb") if exists else open(os.devnull, "rb") as file:
                    bytes_before = file.read()
                facts_before = facts(real) if exists else None
                names_before = sorted(os.listdir(folder))
                self.take_the_offer(process)
                _, errors = process.communicate(timeout=30)
                self.assertEqual(process.returncode, 1, errors)
                errors = errors.decode()
                settings = os.path.join(folder, "lptpanel.conf")
                with open(real, "rb") as file:
                    bytes_after = file.read()
                said = [line for line in errors.splitlines() if line.startswith(KEPT)]
                if refused == "read-only":
                    self.assertEqual(said, [KEPT + f"{settings} is read-only, so it is left as it is."])
                elif refused == "too large":
                    self.assertEqual(said, [KEPT + f"with it {settings} would be larger than 1024 KiB, more than a "
                                            "settings file may be, so it is left as it is."])
                else:
                    self.assertNotIn("not kept", errors)
                self.assertEqual(bytes_after, bytes_before if refused else AFTER if exists else b"[lptpanel]\nport=0x278\n")
                if exists:
                    self.assertEqual(facts(real), facts_before)
                self.assertEqual(sorted(os.listdir(folder)), names_before, "nothing left beside it")
                if os.path.islink(os.path.join(folder, "lptpanel.conf")) or name.startswith("a dangling"):
                    self.assertTrue(os.path.islink(settings), "a link stays a link")

    def test_what_root_makes_in_a_users_folder_is_the_users(self):
        """sudo -E lptpanel with no settings file yet: the file and its folder are the user's."""
        with tempfile.TemporaryDirectory() as root:
            process, folder = self.start(root, AS_ROOT, lambda folder: os.chown(os.path.dirname(folder), USER, GROUP),
                                         user_file=None)
            self.take_the_offer(process)
            _, errors = process.communicate(timeout=30)
            self.assertEqual(process.returncode, 1, errors)
            for path in [folder, os.path.join(folder, "lptpanel.conf")]:
                self.assertEqual((os.stat(path).st_uid, os.stat(path).st_gid), (USER, GROUP), path)
            with open(os.path.join(folder, "lptpanel.conf"), "rb") as file:
                self.assertEqual(file.read(), b"[lptpanel]\nport=0x278\n")

    def test_a_save_cut_off_by_a_signal_leaves_nothing_behind(self):
        """The test build stalls the save midway (its last step before the new file is named):
        SIGTERM then waits for the save, which ends whole; SIGKILL leaves the old file."""
        for kill, expected in [(signal.SIGTERM, AFTER), (signal.SIGKILL, BEFORE)]:
            with self.subTest(kill.name), tempfile.TemporaryDirectory() as root:
                stall = os.path.join(root, "stall")
                os.mkfifo(stall)
                reader = os.open(stall, os.O_RDONLY | os.O_NONBLOCK)
                process, folder = self.start(root, AS_ROOT, lambda folder: None,
                                             {"LPTPANEL_TEST_SAVE_STALL": stall})
                offer = self.x.wait_for_window("lptpanel", pid=process.pid)
                self.x.key(offer, "Return")
                ready, _, _ = select.select([reader], [], [], 30)
                self.assertTrue(ready, "the save stalls")
                self.assertEqual(os.read(reader, 100), b"stalled\n")
                process.send_signal(kill)
                os.close(reader)
                process.communicate(timeout=30)
                self.assertEqual(process.returncode, -kill)
                self.assertEqual(os.listdir(folder), ["lptpanel.conf"])
                with open(os.path.join(folder, "lptpanel.conf"), "rb") as file:
                    self.assertEqual(file.read(), expected)


@unittest.skipUnless(made_up_machine.namespaces_work(), "needs root and mount namespaces")
class Saves_On_A_Made_Up_Machine(Saves):
    pass


del Saves

if __name__ == "__main__":
    unittest.main(verbosity=2)
