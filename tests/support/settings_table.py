"""Settings files as bytes, and what every target makes of each: the same port, or the same
error (ROWS); and which port a start goes for, from --port and the settings files (CHOICES).
A row of ROWS: (name, the file's bytes, the expectation), the expectation one of
  ("port", address)         the port at that address (888 where the file names none)
  ("not an address", value) the value is no address (nor, where the target takes one, a device)
  ("out of range", value)   a number, but no I/O address
  ("empty",)                port= without a value
  ("file", text)            the reader's own message, after "FILE: " (text may hold {file})
"""

NOT_PLAIN = "holds a control character (shown as \\xNN): a port is written in plain characters."
QUOTED = "holds a quote: write the address without quotes, as port=0x378."


def utf16(text, order):
    return ("\ufeff" + text).encode("utf-16-le" if order == "le" else "utf-16-be")


def too_long(value, length):
    return ("file", f"{{file}}: port '{value[:32]}...' is too long ({length} bytes): a port is at most 255.")


def _rows():
    zeros = "0" * 65532 + "278zzzz"
    long_decimal = "0" * 69997 + "278"
    return [
        # Ordinary files.
        ("plain", b"[lptpanel]\nport=0x278\n", ("port", 0x278)),
        ("decimal, CR LF", b"[lptpanel]\r\nport=57360\r\n", ("port", 0xE010)),
        ("empty file", b"", ("port", 888)),
        ("comments and other sections", b"; my card\n# its port\n[other]\nport=0x3bc\nkey=a,b\n\n"
                                        b"[lptpanel]\n; the card in slot 2\nport=0xE010\n[more]\nport=632\n",
         ("port", 0xE010)),
        ("no port", b"[lptpanel]\nother=1\n", ("port", 888)),
        ("no final line end", b"[lptpanel]\nport=0x3bc", ("port", 0x3BC)),
        ("lone CR line ends", b"[lptpanel]\rport=0x278\r", ("port", 0x278)),
        # Letter case.
        ("section and key in capitals", b"[LPTPANEL]\nPORT=0xE010\n", ("port", 0xE010)),
        ("key in mixed case, spaces around =", b"[lptpanel]\nPort = 632\n", ("port", 632)),
        ("hexadecimal in capitals", b"[lptpanel]\nport=0X3BC\n", ("port", 0x3BC)),
        # Encodings.
        ("UTF-8 with a byte-order mark", b"\xef\xbb\xbf[lptpanel]\r\nport=0x278\r\n", ("port", 0x278)),
        ("UTF-16 LE with a byte-order mark (Notepad's Unicode)", utf16("[lptpanel]\r\nport=0xE010\r\n", "le"),
         ("port", 0xE010)),
        ("UTF-16 BE with a byte-order mark", utf16("[lptpanel]\nport=632\n", "be"), ("port", 632)),
        ("UTF-16 LE, a comment beyond the BMP", utf16("; \U0001F50C card\n[lptpanel]\nport=0x3bc\n", "le"),
         ("port", 0x3BC)),
        ("UTF-16 without a byte-order mark is not read", "[lptpanel]\nport=0x278\n".encode("utf-16-le"),
         ("port", 888)),
        ("Latin-1 in a comment", b"; Drucker-Schnittstelle f\xfcr Relais\n[lptpanel]\nport=0x278\n",
         ("port", 0x278)),
        # Which port counts.
        ("a key twice in one section: the first", b"[lptpanel]\nport=0x278\nport=0x3bc\n", ("port", 0x278)),
        ("two [lptpanel] sections: the first's", b"[lptpanel]\nport=0x278\n[lptpanel]\nport=0x3bc\n",
         ("port", 0x278)),
        ("the first section without a port: none", b"[lptpanel]\nother=1\n[lptpanel]\nport=0x3bc\n",
         ("port", 888)),
        ("a port before any section", b"port=0x278\n[lptpanel]\n", ("port", 888)),
        ("only in another section", b"[other]\nport=0x278\n", ("port", 888)),
        ("commented out", b"[lptpanel]\n;port=0x278\n#port=0x3bc\n  ; port=632\n", ("port", 888)),
        ("an escaped key is another key", b"[lptpanel]\np%6Frt=0x278\n", ("port", 888)),
        ("blanks everywhere", b"  [ lptpanel ]  \n\t port \t=\t 0x278 \t\n", ("port", 0x278)),
        ("a comment after the section", b"[lptpanel] ; mine\nport=0x278\n", ("port", 0x278)),
        ("the longest value", b"[lptpanel]\nport=" + b"0" * 252 + b"632\n", ("port", 632)),
        # Values that are not an address.
        ("a word", b"[lptpanel]\nport=lpt1\n", ("not an address", "lpt1")),
        ("a serialised variant", b"[lptpanel]\nport=@Invalid()\n", ("not an address", "@Invalid()")),
        ("a comment after the value", b"[lptpanel]\nport=0x278 ; card\n", ("not an address", "0x278 ; card")),
        ("an escape", b"[lptpanel]\nport=0x2\\x378\n", ("not an address", "0x2\\x378")),
        ("a line continuation", b"[lptpanel]\nport=0x2\\\n78\n", ("not an address", "0x2\\")),
        ("a list", b"[lptpanel]\nport=0x278,0x378\n", ("not an address", "0x278,0x378")),
        ("out of range", b"[lptpanel]\nport=70000\n", ("out of range", "70000")),
        ("zero", b"[lptpanel]\nport=0x0\n", ("out of range", "0x0")),
        ("empty", b"[lptpanel]\nport=\n", ("empty",)),
        ("empty but for blanks", b"[lptpanel]\nport=  \t\n", ("empty",)),
        ("one byte too long", b"[lptpanel]\nport=" + b"0" * 253 + b"632\n", too_long("0" * 256, 256)),
        ("65,532 zeros and 278zzzz", b"[lptpanel]\nport=" + zeros.encode() + b"\n", too_long(zeros, len(zeros))),
        ("a 70,000-digit number", b"[lptpanel]\nport=" + long_decimal.encode() + b"\n",
         too_long(long_decimal, len(long_decimal))),
        ("a NUL in the value", b"[lptpanel]\nport=0x2\x0078\n", ("file", "{file}: port '0x2\\x0078' " + NOT_PLAIN)),
        ("a tab in the value", b"[lptpanel]\nport=0x2\t78\n", ("file", "{file}: port '0x2\\x0978' " + NOT_PLAIN)),
        ("a NUL in UTF-16", utf16("[lptpanel]\nport=0x2\x0078\n", "le"),
         ("file", "{file}: port '0x2\\x0078' " + NOT_PLAIN)),
        ("in double quotes", b'[lptpanel]\nport="0x278"\n', ("file", "{file}: port '\"0x278\"' " + QUOTED)),
        ("in single quotes", b"[lptpanel]\nport='0x278'\n", ("file", "{file}: port ''0x278'' " + QUOTED)),
        ("a file over 1 MiB", b"[lptpanel]\nport=0x278\n; " + b"x" * (1024 * 1024) + b"\n",
         ("file", "Cannot read {file}: it is larger than 1024 KiB, too large for a settings file.")),
    ]


ROWS = _rows()


def _at(value):
    return f"[lptpanel]\nport={value}\n"


# Which port a start goes for: --port where given, else the first settings file that names a
# port (Linux: the user's, then the machine's; Windows: lptpanel.ini, the user's file here,
# alone), else 888. A row: (name, arguments, the user's file, the machine's file, the
# expectation[, Windows' where it differs]), the files' text (None: no file), the expectation
#   ("port", address)       the port at that address
#   (whose, problem)        whose value ("--port", "user", "machine") is wrong, problem as ROWS'
#                           ("not an address", value), ("out of range", value) or ("empty",)
CHOICES = [
    ("no file", [], None, None, ("port", 888)),
    ("the machine's file", [], None, _at("0x278"), ("port", 632), ("port", 888)),
    ("the user's file beats the machine's", [], _at("0x3bc"), _at("0x278"), ("port", 956)),
    ("the user's file in capitals beats the machine's", [], "[LPTPANEL]\nPORT=0x3bc\n", _at("0x278"),
     ("port", 956)),
    ("the user's file alone", [], _at("632"), None, ("port", 632)),
    ("the user's file in decimal, in other case", [], "[LPTPANEL]\nPort = 632\n", None, ("port", 632)),
    ("a user's file without a port leaves the machine's", [], "[lptpanel]\nother=1\n[x]\nport=956\n",
     _at("0x278"), ("port", 632), ("port", 888)),
    ("a user's file with a port only elsewhere", [], "[other]\nport=0x278\n[lptpanel]\nname=x\n", None,
     ("port", 888)),
    ("a device in the user's file", [], _at("/dev/parport1"), _at("0x278"), ("port", 956),
     ("user", ("not an address", "/dev/parport1"))),
    ("--port beats both files", ["--port", "888"], _at("0x3bc"), _at("0x278"), ("port", 888)),
    ("--port= beats the user's file", ["--port=0x278"], _at("0x3bc"), None, ("port", 632)),
    ("--port beats the user's file", ["--port", "0xE010"], _at("0x278"), None, ("port", 0xE010)),
    ("--port beats the machine's file", ["--port", "/dev/parport1"], None, _at("0x278"), ("port", 956),
     ("--port", ("not an address", "/dev/parport1"))),
    ("--port beats a bad file", ["--port", "0x3bc"], _at("lpt1"), _at("70000"), ("port", 956)),
    ("--port= beats a bad file", ["--port=632"], _at("lpt1"), None, ("port", 632)),
    ("a bad --port beats a good file", ["--port", "x"], _at("632"), None, ("--port", ("not an address", "x"))),
    ("the user's bad value beats the machine's good one", [], _at("0"), _at("0x278"),
     ("user", ("out of range", "0"))),
    ("a bad machine's file where the user's names no port", [], None, _at("0x10000"),
     ("machine", ("out of range", "0x10000")), ("port", 888)),
]


def choices_for(target):
    """CHOICES as a target sees them: (name, arguments, user's file, machine's file, expectation);
    Windows has no machine's file."""
    for name, arguments, user_file, machine_file, expectation, *windows in CHOICES:
        if target == "windows":
            yield name, arguments, user_file, None, (windows or [expectation])[0]
        else:
            yield name, arguments, user_file, machine_file, expectation

