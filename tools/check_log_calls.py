#!/usr/bin/env python3
"""Checks that the plug-in writes its log lines only through the line
catalogue (log/log_lines.h: WriteLine): outside log/, no source of the
plug-in's folders calls a log writer's WriteLog or WriteLogPair, nor the
Recv or Push of the plug-in's two logs (a receiver whose name holds "logs").
Comments and string literals are left out of the search.

Usage: check_log_calls.py [--root DIR]
Exit status 0 when clean, 1 with one line per finding otherwise.
Standard library only.
"""

import argparse
import os
import re
import sys

PLUGIN_FOLDERS = ("port", "util", "plugin", "log", "subscribe", "dispatch", "report")
ALLOWED_FOLDER = "log"  # the catalogue's mechanism and the log writers themselves
SUFFIXES = (".h", ".cc")

CALLS = (
    (re.compile(r"\bWriteLog(?:Pair)?\s*\("), "a log writer's WriteLog"),
    (re.compile(r"\b\w*logs\w*\s*(?:\.|->)\s*(?:Recv|Push)\s*\("), "a direct Recv or Push"),
)

# A comment, or a string or character literal (raw strings included).
CODE_TOKENS_RE = re.compile(
    r'//[^\n]*|/\*.*?\*/|R"([^(\s]*)\(.*?\)\1"|"(?:[^"\\\n]|\\.)*"|\'(?:[^\'\\\n]|\\.)*\'',
    re.S,
)


def blank(match):
    """The match with every character but line ends made a space."""
    return re.sub(r"[^\n]", " ", match.group(0))


def findings_in(path, text):
    code = CODE_TOKENS_RE.sub(blank, text)
    found = []
    for number, line in enumerate(code.split("\n"), 1):
        for pattern, what in CALLS:
            if pattern.search(line):
                found.append(f"{path}:{number}: {what} outside the line catalogue (use WriteLine)")
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--root", default=os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    args = parser.parse_args()
    files = 0
    findings = []
    for folder in PLUGIN_FOLDERS:
        base = os.path.join(args.root, folder)
        for dirpath, _, names in sorted(os.walk(base)):
            for name in sorted(names):
                if not name.endswith(SUFFIXES):
                    continue
                full = os.path.join(dirpath, name)
                relative = os.path.relpath(full, args.root).replace(os.sep, "/")
                files += 1
                if relative.split("/")[0] == ALLOWED_FOLDER:
                    continue
                with open(full, encoding="utf-8", errors="surrogateescape") as source:
                    findings += findings_in(relative, source.read())
    for finding in findings:
        print(finding)
    print(f"log call check: {files} files, {len(findings)} findings")
    return 1 if findings else 0


if __name__ == "__main__":
    sys.exit(main())
