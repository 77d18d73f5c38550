#!/usr/bin/env python3
"""Prints, in apt's deb822 form, a deb-src entry for each Debian archive this machine takes
binary packages from (its mirror, suites, components and signing key as they are), for the
private apt configuration that cmake/windows-engines.sh fetches source packages with.
Archives that are not Debian's are left out: they need not serve sources."""

import glob
import re
import sys


def deb822_entries(path):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    for stanza in re.split(r"\n\s*\n", text):
        fields, key = {}, None
        for line in stanza.splitlines():
            if line.startswith("#") or not line.strip():
                continue
            if line[0].isspace() and key:
                # A key written into the entry itself goes on over indented lines.
                fields[key] += "\n" + line
                continue
            key, _, value = line.partition(":")
            key = key.strip().lower()
            fields[key] = value.strip()
        if "deb" not in fields.get("types", "").split():
            continue
        if fields.get("enabled", "yes").lower() == "no":
            continue
        yield {
            "uris": fields.get("uris", "").split(),
            "suites": fields.get("suites", "").split(),
            "components": fields.get("components", "").split(),
            "signed-by": fields.get("signed-by", ""),
        }


def one_line_entries(path):
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            options = {}
            match = re.match(r"^deb\s+\[([^\]]*)\]\s+(.*)$", line)
            if match:
                for option in match.group(1).split():
                    key, _, value = option.partition("=")
                    options[key.lower()] = value
                words = match.group(2).split()
            elif line.startswith("deb "):
                words = line.split()[1:]
            else:
                continue
            if len(words) < 2:
                continue
            yield {
                "uris": words[:1],
                "suites": words[1:2],
                "components": words[2:],
                "signed-by": options.get("signed-by", ""),
            }


def is_debian_archive(entry):
    return any(re.search(r"/debian(-security)?/?$", uri) for uri in entry["uris"])


def main():
    entries = []
    for path in ["/etc/apt/sources.list"] + sorted(glob.glob("/etc/apt/sources.list.d/*.list")):
        try:
            entries += one_line_entries(path)
        except FileNotFoundError:
            pass
    for path in sorted(glob.glob("/etc/apt/sources.list.d/*.sources")):
        entries += deb822_entries(path)
    for entry in filter(is_debian_archive, entries):
        if not entry["suites"]:
            continue
        print("Types: deb-src")
        print("URIs: " + " ".join(entry["uris"]))
        print("Suites: " + " ".join(entry["suites"]))
        if entry["components"]:
            print("Components: " + " ".join(entry["components"]))
        if entry["signed-by"]:
            print("Signed-By: " + entry["signed-by"])
        print()
    return 0


if __name__ == "__main__":
    sys.exit(main())
