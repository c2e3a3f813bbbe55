"""The files of the project's checkout."""
import os
import subprocess


def source_files(source):
    """The files of the checkout, as a clone has them (and new files not yet committed); where
    the tree is no git checkout (or there is no git), every file but the build output."""
    try:
        listed = subprocess.run(["git", "-C", source, "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
                                check=True, capture_output=True).stdout
        return sorted(name for name in set(listed.decode().split("\0")) - {""}
                      if os.path.lexists(os.path.join(source, name)))
    except (OSError, subprocess.CalledProcessError):
        names = []
        for folder, subfolders, files in os.walk(source):
            relative = os.path.relpath(folder, source)
            if relative == ".":
                subfolders[:] = [name for name in subfolders if name not in ("build", ".git")]
            subfolders[:] = [name for name in subfolders if name != "__pycache__"]
            names += [os.path.normpath(os.path.join(relative, name)) for name in files]
        return sorted(names)
