"""The import table of a PE file as objdump -p prints it. Binutils changed the layout of the
entries in 2.43 (Debian 12 has 2.40, Debian 13 2.44); both are read. A table that is missing,
has a DLL without entries, or has an entry in a layout not known here is an error, never an
empty set."""
import re
import subprocess

# binutils up to 2.42:  "\t444d0\t  136  CloseHandle"     (vma, decimal hint, name)
# binutils from 2.43:   "\t000482a4  <none>  008f  CloseHandle"   (vma, ordinal, hex hint, name)
# either, by ordinal:   "\t000482a4  12  <none>  <none>"
_NAMED = [re.compile(r"\t[0-9a-f]+\t\s*\d+\s+(\w+)"), re.compile(r"\t[0-9a-f]+\s+<none>\s+[0-9a-f]+\s+(\w+)")]
_BY_ORDINAL = re.compile(r"\t[0-9a-f]+\s+(\d+)\s+<none>")


def headers(objdump, exe):
    return subprocess.run([objdump, "-p", exe], check=True, capture_output=True, text=True).stdout


def parse(text):
    """{dll in lower case: [function, or "#ordinal"]} from the text of objdump -p."""
    start = text.find("The Import Tables")
    if start == -1:
        raise ValueError("objdump printed no import table")
    table, dll = {}, None
    for line in text[start:].splitlines()[1:]:
        if line and not line[0].isspace():  # the next section's heading
            break
        named = re.match(r"\s+DLL Name: (\S+)", line)
        if named:
            dll = named.group(1).lower()
            table[dll] = []
            continue
        if dll is None or not re.match(r"\t[0-9a-f]+\s", line):
            continue
        entry = next((m for m in (p.match(line) for p in _NAMED) if m), None)
        if entry:
            table[dll].append(entry.group(1))
        elif ordinal := _BY_ORDINAL.match(line):
            table[dll].append("#" + ordinal.group(1))
        else:
            raise ValueError(f"an import entry in a layout not known here: {line!r}")
    if not table:
        raise ValueError("the import table names no DLL")
    empty = [name for name, functions in table.items() if not functions]
    if empty:
        raise ValueError(f"no entries read for {empty}: the layout is not known here")
    return table


def read(objdump, exe):
    return parse(headers(objdump, exe))
