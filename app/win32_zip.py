"""Packs the Windows download the same way from the same files, wherever and whenever it is
built: one folder, the files in name order, each dated by SOURCE_DATE_EPOCH (else by the newest
entry of debian/changelog), fixed modes, no owner or extra time fields.

  python3 win32_zip.py OUTPUT.zip FOLDER CHANGELOG FILE...
"""
import datetime
import email.utils
import os
import re
import sys
import zipfile


def release_time(changelog):
    """SOURCE_DATE_EPOCH where it is set, else the date of the changelog's newest entry."""
    if os.environ.get("SOURCE_DATE_EPOCH"):
        return int(os.environ["SOURCE_DATE_EPOCH"])
    with open(changelog, encoding="utf-8") as file:
        for line in file:
            trailer = re.match(r"^ -- .*?  (.+)$", line.rstrip("\n"))
            if trailer:
                return int(email.utils.parsedate_to_datetime(trailer.group(1)).timestamp())
    raise ValueError(f"{changelog}: no entry with a date")


def entry(name, when, mode):
    info = zipfile.ZipInfo(name, date_time=when)
    info.create_system = 3  # Unix, so that the modes below are what unzip gives a Linux user
    info.external_attr = mode << 16
    if name.endswith("/"):
        info.external_attr |= 0x10  # MS-DOS directory
    return info


def main(output, folder, changelog, *files):
    # A zip holds no time zone and nothing before 1980: the UTC time, at least 1980-01-01.
    when = datetime.datetime.fromtimestamp(max(release_time(changelog), 315532800), datetime.timezone.utc)
    when = when.timetuple()[:6]
    partial = output + ".partial"
    with zipfile.ZipFile(partial, "w") as download:
        download.writestr(entry(folder + "/", when, 0o40755), b"")
        for path in sorted(files, key=os.path.basename):
            with open(path, "rb") as file:
                data = file.read()
            mode = 0o100755 if path.lower().endswith(".exe") else 0o100644
            download.writestr(entry(f"{folder}/{os.path.basename(path)}", when, mode), data,
                              compress_type=zipfile.ZIP_DEFLATED, compresslevel=9)
    os.replace(partial, output)


if __name__ == "__main__":
    main(*sys.argv[1:])
