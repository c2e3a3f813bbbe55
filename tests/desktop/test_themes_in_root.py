"""desktop.themes on a Debian release other than this host's: the test and the built binary in a
root of that release, with its Qt, its GTK themes and the KDE style it packages (Breeze's Qt 6
style is on Debian 13 only), under an X server of the root's own.
    test_themes_in_root.py RELEASE         (a release of fresh_root.RELEASES, such as trixie)"""
import os
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
TESTS = os.path.join(HERE, "..")
sys.path.insert(0, os.path.join(TESTS, "support"))
sys.path.insert(0, os.path.join(TESTS, "..", ".ci"))
from debian_tools import FRESH_MACHINE  # noqa: E402
from fresh_root import FreshRoot  # noqa: E402

# What test_themes.py and the binary need, as scripts/install-deps brings it on a host of the
# release (Qt's X11 plugin, its GTK theme, KDE's style; the X server, xdotool, ImageMagick, fonts;
# the accessibility bus a desktop session has, without which GTK warns).
PACKAGES = ["python3", "xvfb", "xdotool", "imagemagick", "x11-utils", "fontconfig", "fonts-cantarell",
            "fonts-noto-core", "fonts-dejavu-core", "qt6-qpa-plugins", "qt6-gtk-platformtheme", "kde-style-breeze",
            "libqt6widgets6", "libqt6dbus6", "dbus-daemon", "at-spi2-core"]


def main():
    release = sys.argv[1]
    binary = os.environ["LPTPANEL"]
    # The fresh machine's root with these added: its base is not bootstrapped a second time.
    with FreshRoot(release, label="desktop", include=PACKAGES, base=FRESH_MACHINE) as root:
        shutil.copytree(os.path.join(TESTS, "desktop"), root.file("/tmp/tests/desktop"))
        shutil.copytree(os.path.join(TESTS, "support"), root.file("/tmp/tests/support"))
        # The tests' languages, read beside their module where there is no checkout.
        shutil.copy(os.path.join(TESTS, "..", "po", "LINGUAS"), root.file("/tmp/tests/support/LINGUAS"))
        shutil.copy(binary, root.file("/tmp/lptpanel"))
        status, out, err = root.run(["python3", "/tmp/tests/desktop/test_themes.py"], timeout=600, check=False,
                                    env={"LPTPANEL": "/tmp/lptpanel"})
        sys.stdout.write(out)
        sys.stderr.write(err)
        return status


if __name__ == "__main__":
    sys.exit(main())
