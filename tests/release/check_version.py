#!/usr/bin/env python3
"""Checks that what a build gives out carries the project's version.

  check_version.py --expected 1.2.3 [--emulator wine] [--program FILE]... [--dll FILE]

--program: a program whose `--version` line must end in the version (run
  through the emulator, if given, as for a cross build).
--dll: a PE file whose VERSIONINFO resource must give the version as file and
  product version, in the fixed part and in the strings.
Exits 1 naming each disagreement.
"""
import argparse
import glob
import os
import re
import struct
import subprocess
import sys
import tempfile

RT_VERSION = 16


def pe_sections(data):
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        raise ValueError("not a PE file")
    count = struct.unpack_from("<H", data, pe + 6)[0]
    optional_size = struct.unpack_from("<H", data, pe + 20)[0]
    optional = pe + 24
    magic = struct.unpack_from("<H", data, optional)[0]
    directories = optional + (96 if magic == 0x10B else 112)
    resource_rva, _ = struct.unpack_from("<II", data, directories + 2 * 8)
    table = optional + optional_size
    sections = []
    for i in range(count):
        _, vsize, rva, raw_size, raw = struct.unpack_from("<8sIIII", data, table + 40 * i)
        sections.append((rva, max(vsize, raw_size), raw))
    return resource_rva, sections


def file_offset(sections, rva):
    for start, size, raw in sections:
        if start <= rva < start + size:
            return raw + rva - start
    raise ValueError("RVA 0x%x in no section" % rva)


def resource_entries(data, base, offset):
    """(id, is_directory, offset from base) for each entry of one directory."""
    named, ids = struct.unpack_from("<HH", data, base + offset + 12)
    for i in range(named + ids):
        name, target = struct.unpack_from("<II", data, base + offset + 16 + 8 * i)
        yield name, bool(target & 0x80000000), target & 0x7FFFFFFF


def version_blob(data):
    resource_rva, sections = pe_sections(data)
    if resource_rva == 0:
        raise ValueError("no resource section")
    base = file_offset(sections, resource_rva)
    for type_id, is_dir, offset in resource_entries(data, base, 0):
        if type_id != RT_VERSION or not is_dir:
            continue
        # type -> name -> language -> data entry; the first of each.
        _, is_dir, offset = next(resource_entries(data, base, offset))
        if not is_dir:
            raise ValueError("malformed resource tree")
        _, is_dir, offset = next(resource_entries(data, base, offset))
        if is_dir:
            raise ValueError("malformed resource tree")
        rva, size = struct.unpack_from("<II", data, base + offset)
        start = file_offset(sections, rva)
        return data[start:start + size]
    raise ValueError("no VERSIONINFO resource")


def parse_node(blob, at):
    """One VS_VERSIONINFO node: (key, value bytes or text, children, end)."""
    length, value_length, kind = struct.unpack_from("<HHH", blob, at)
    end = at + length
    key_end = at + 6
    while blob[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = blob[at + 6:key_end].decode("utf-16-le")
    pos = (key_end + 2 + 3) & ~3
    if kind == 1:  # text: the length counts UTF-16 units, NUL included
        value = blob[pos:pos + 2 * value_length].decode("utf-16-le").rstrip("\0")
        pos += 2 * value_length
    else:
        value = blob[pos:pos + value_length]
        pos += value_length
    pos = (pos + 3) & ~3
    children = []
    while pos < end:
        child = parse_node(blob, pos)
        children.append(child)
        pos = (child[3] + 3) & ~3
    return key, value, children, end


def dll_versions(path):
    """{name: version text} from the fixed part and the string tables."""
    with open(path, "rb") as f:
        blob = version_blob(f.read())
    key, fixed, children, _ = parse_node(blob, 0)
    if key != "VS_VERSION_INFO" or len(fixed) < 52:
        raise ValueError("no fixed file info")
    signature, _, fms, fls, pms, pls = struct.unpack_from("<IIIIII", fixed, 0)
    if signature != 0xFEEF04BD:
        raise ValueError("bad fixed file info signature")

    def four(ms, ls):
        return "%d.%d.%d.%d" % (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)

    found = {"fixed FILEVERSION": four(fms, fls), "fixed PRODUCTVERSION": four(pms, pls)}
    for name, _, tables, _ in children:
        if name != "StringFileInfo":
            continue
        for _, _, strings, _ in tables:
            for string_key, text, _, _ in strings:
                found[string_key] = text
    return found


def start_line_faults(emulator, sim, expected):
    """The version in the start-up line of a short logged simulator run."""
    with tempfile.TemporaryDirectory() as work:
        command = ([emulator] if emulator else []) + [
            sim, "--accounts", "2", "--reports", "1", "--log", "--workdir", work]
        run = subprocess.run(command, capture_output=True, timeout=120)
        logs = sorted(glob.glob(os.path.join(work, "Log", "*-recvlog.log")))
        if run.returncode != 0 or not logs:
            return ["%s: exit %d, receive logs %r" % (" ".join(command), run.returncode, logs)]
        with open(logs[0], "rb") as f:
            text = f.read().decode("latin-1")
    found = re.findall(r"\]\[  Event\] velmora (\S+) started;", text)
    print("start-up line of %s: version %s" % (sim, ", ".join(found) or "none"))
    if not found:
        return ["%s: no start-up line in %s" % (sim, logs[0])]
    return ["%s: the start-up line says %s, expected %s" % (sim, v, expected)
            for v in found if v != expected]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--expected", required=True)
    parser.add_argument("--emulator", default="")
    parser.add_argument("--program", action="append", default=[])
    parser.add_argument("--dll")
    parser.add_argument("--log-run", help="a simulator whose logged run's start-up line is checked")
    args = parser.parse_args()
    expected = args.expected
    if not args.program and not args.dll and not args.log_run:
        parser.error("nothing to check: give --program, --dll or --log-run")
    faults = []

    if args.log_run:
        faults += start_line_faults(args.emulator, args.log_run, expected)

    for program in args.program:
        command = ([args.emulator] if args.emulator else []) + [program, "--version"]
        run = subprocess.run(command, capture_output=True, text=True, timeout=120)
        line = run.stdout.replace("\r", "").strip()
        print("%s: %s" % (" ".join(command), line))
        if run.returncode != 0 or not line.endswith(" " + expected):
            faults.append("%s gave %r (exit %d), expected a line ending in %s"
                          % (" ".join(command), line, run.returncode, expected))

    if args.dll:
        try:
            found = dll_versions(args.dll)
        except (ValueError, OSError, struct.error) as e:
            found = {}
            faults.append("%s: %s" % (args.dll, e))
        four = expected + ".0" * (3 - expected.count("."))
        wanted = {"fixed FILEVERSION": four, "fixed PRODUCTVERSION": four,
                  "FileVersion": expected, "ProductVersion": expected}
        if found:
            for name, text in wanted.items():
                print("%s %s: %s" % (args.dll, name, found.get(name)))
                if found.get(name) != text:
                    faults.append("%s: %s is %r, expected %r"
                                  % (args.dll, name, found.get(name), text))
            if not found.get("FileDescription"):
                faults.append("%s: no FileDescription" % args.dll)

    for fault in faults:
        print("FAULT: " + fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
