"""What msi_test.sh reads out of Wine's files: registry exports and shortcuts.

  msi_check.py leftovers BEFORE AFTER   keys and values in export AFTER that BEFORE lacks or
                                        holds otherwise (Wine's own runtime state aside);
                                        status 1 when there is any
  msi_check.py lnk FIELD FILE           the working folder ("workdir") or icon location
                                        ("icon") a .lnk shortcut names; status 1 without
  msi_check.py packed GUID              a GUID as Windows Installer writes it in key names
  msi_check.py command LINE NAME        the arguments the program gets when the shell runs
                                        the registry's command line LINE on file NAME, each
                                        ended by a NUL
  msi_check.py boxes < SNAPSHOT         each message box the probe's snapshot shows, one a
                                        line: its title, a tab, its text without the line
                                        breaks the box was given
  msi_check.py name-box < SNAPSHOT      the text of the main window's name box; status 1
                                        without the window
"""
import json
import re
import struct
import sys

# Wine keeps its own runtime state here; it changes whenever a program runs.
WINE_STATE = re.compile(r"^HKEY_[A-Z_]+\\Software\\Wine(\\|$)", re.IGNORECASE)
# Windows Installer's own bookkeeping: the parents of every product's registration, which it
# makes for the first package and keeps, empty, when the last is removed.
INSTALLER_PARENTS = re.compile(
    r"^HKEY_[A-Z_]+\\Software\\Microsoft\\(Installer|Windows\\CurrentVersion\\Installer)(\\|$)",
    re.IGNORECASE)


def read_export(path):
    """The keys of a `reg export` file, each with the set of its value lines."""
    keys = {}
    current = None
    pending = ""
    with open(path, encoding="utf-16") as export:
        for line in export:
            line = line.rstrip("\r\n")
            if pending:
                line = pending + line.strip()
                pending = ""
            if line.endswith("\\") and current is not None and not line.startswith("["):
                pending = line[:-1]
                continue
            if line.startswith("[") and line.endswith("]"):
                current = line[1:-1]
                keys.setdefault(current, set())
            elif current is not None and line:
                keys[current].add(line)
    return keys


def leftovers(before_path, after_path):
    before = read_export(before_path)
    after = read_export(after_path)
    found = []
    for key, values in sorted(after.items()):
        if WINE_STATE.match(key):
            continue
        if key not in before:
            if values or not INSTALLER_PARENTS.match(key):
                found.append(f"[{key}]")
            found.extend(f"[{key}] {value}" for value in sorted(values))
        else:
            found.extend(f"[{key}] {value}" for value in sorted(values - before[key]))
    for line in found:
        print(line)
    return 1 if found else 0


LNK_STRINGS = {"workdir": 0x10, "icon": 0x40}


def lnk_string(field, path):
    """Walks a shell link (MS-SHLLINK) to its WORKING_DIR or ICON_LOCATION string."""
    data = open(path, "rb").read()
    flags = struct.unpack_from("<I", data, 20)[0]
    has_id_list, has_link_info, unicode = flags & 0x1, flags & 0x2, flags & 0x80
    offset = 76
    if has_id_list:
        offset += 2 + struct.unpack_from("<H", data, offset)[0]
    if has_link_info:
        offset += struct.unpack_from("<I", data, offset)[0]
    # NAME, RELATIVE_PATH, WORKING_DIR, COMMAND_LINE_ARGUMENTS, ICON_LOCATION, each present
    # when its flag is set.
    for bit in (0x4, 0x8, 0x10, 0x20, 0x40):
        if not flags & bit:
            continue
        count = struct.unpack_from("<H", data, offset)[0]
        offset += 2
        size = count * 2 if unicode else count
        text = data[offset:offset + size].decode("utf-16-le" if unicode else "mbcs")
        offset += size
        if bit == LNK_STRINGS[field]:
            print(text.rstrip("\0"))
            return 0
    return 1


def packed(guid):
    hex_digits = guid.strip("{}").replace("-", "").upper()
    swapped = "".join(hex_digits[i + 1] + hex_digits[i] for i in range(16, 32, 2))
    print(hex_digits[7::-1] + hex_digits[11:7:-1] + hex_digits[15:11:-1] + swapped)
    return 0


def split_command_line(line):
    """The arguments of a Windows command line, split as CommandLineToArgvW splits them: the
    program's name runs to the closing quote (or the first blank); after it, blanks outside
    quotes separate arguments, and 2n backslashes before a quote give n backslashes and a
    quote that opens or closes, 2n+1 give n backslashes and a quote kept as text."""
    arguments = []
    if line.startswith('"'):
        end = line.find('"', 1)
        end = len(line) if end < 0 else end
        arguments.append(line[1:end])
        rest = line[end + 1:]
    else:
        end = re.search(r"[ \t]|$", line).start()
        arguments.append(line[:end])
        rest = line[end:]
    i, current, in_word, quoted = 0, "", False, False
    while i < len(rest):
        c = rest[i]
        if c in " \t" and not quoted:
            if in_word:
                arguments.append(current)
            current, in_word = "", False
            i += 1
            continue
        in_word = True
        if c == "\\":
            run = len(rest[i:]) - len(rest[i:].lstrip("\\"))
            if rest[i + run:i + run + 1] == '"':
                current += "\\" * (run // 2)
                if run % 2:
                    current += '"'
                    i += run + 1
                else:
                    i += run
            else:
                current += "\\" * run
                i += run
        elif c == '"':
            if quoted and rest[i + 1:i + 2] == '"':
                current += '"'
                i += 2
            else:
                quoted = not quoted
                i += 1
        else:
            current += c
            i += 1
    if in_word:
        arguments.append(current)
    return arguments


def verb_arguments(line, name):
    """The shell puts the file's name where %1 stands, then starts the line as it is."""
    for argument in split_command_line(line.replace("%1", name)):
        sys.stdout.write(argument + "\0")
    return 0


# What Windows' MessageBox makes: a dialog of this class whose text is the static control of
# this id (Wine's too).
MESSAGE_BOX_CLASS = "#32770"
MESSAGE_BOX_TEXT_ID = 0xFFFF


def boxes():
    for window in json.load(sys.stdin)["windows"]:
        if window["class"] != MESSAGE_BOX_CLASS:
            continue
        for control in window["controls"]:
            if control["class"] == "Static" and control["id"] == MESSAGE_BOX_TEXT_ID:
                text = control["text"].replace("\r", "").replace("\n", "")
                print(f"{window['text']}\t{text}")
    return 0


def name_box():
    for window in json.load(sys.stdin)["windows"]:
        if window["class"] != "TFCompressFile":
            continue
        for control in window["controls"]:
            if control["class"] == "Edit":
                print(control["text"])
                return 0
    return 1


def main(argv):
    command, arguments = argv[1], argv[2:]
    if command == "leftovers":
        return leftovers(*arguments)
    if command == "lnk":
        return lnk_string(*arguments)
    if command == "packed":
        return packed(*arguments)
    if command == "command":
        return verb_arguments(*arguments)
    if command == "boxes":
        return boxes()
    if command == "name-box":
        return name_box()
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
