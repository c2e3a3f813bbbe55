"""A settings folder of the test's own, so that the developer's lptpanel.conf (or a file an
earlier run left) never decides which port a test's program goes for."""
import atexit
import os
import shutil
import tempfile


def use_own_settings_folder():
    """Points XDG_CONFIG_HOME of this test and of every program it starts at an empty folder of
    its own, removed when the test ends. Called once, before any environment is copied."""
    if os.environ.get("LPTPANEL_OWN_SETTINGS") == str(os.getpid()):
        return
    folder = tempfile.mkdtemp(prefix="lptpanel-test-settings-")
    atexit.register(shutil.rmtree, folder, True)
    os.environ.update(XDG_CONFIG_HOME=folder, LPTPANEL_OWN_SETTINGS=str(os.getpid()))
