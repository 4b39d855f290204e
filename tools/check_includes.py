#!/usr/bin/env python3
"""Checks that the plug-in's includes run one way, down the layers of
docs/architecture.md.

The page's "## Layers" table lists the layers from the bottom up, each with
the globs of its files. Every .h/.cc file of the plug-in's folders must be in
exactly one layer and include only files of its own layer or lower ones;
every glob must match a file; the plug-in's files must not include each other
in a cycle; the Mermaid drawing must name every layer; and outside the
plug-in only the files of "## Who may include the manager" may include
plugin/push_manager.h.

Usage: check_includes.py [--root DIR] [--doc PATH] [--graph]
Exit status 0 when clean, 1 with one line per finding otherwise. --graph
prints the include graph's shape instead and exits 0.
Standard library only.
"""

import argparse
import os
import re
import sys

PLUGIN_FOLDERS = ("port", "util", "plugin", "log", "subscribe", "dispatch", "report")
OUTSIDE_FOLDERS = ("tests", "bench", "fuzz", "sim", "hostsim")
PLUGIN_SUFFIXES = (".h", ".cc")
OUTSIDE_SUFFIXES = (".h", ".hh", ".hpp", ".cc", ".cpp", ".cxx")
MANAGER = "plugin/push_manager.h"
LAYERS_HEADING = "layers"
MANAGER_HEADING = "who may include the manager"

INCLUDE_RE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
BACKTICKS_RE = re.compile(r"`([^`]*)`")
SEPARATOR_CELL_RE = re.compile(r"^:?-+:?$")
LABEL_RE = re.compile(r'"[^"]*"|\[[^\]]*\]|\([^)]*\)|\{[^}]*\}|\|[^|]*\|')
HEADING_RE = re.compile(r"^(#{1,6})\s+(.*?)\s*#*\s*$")


def glob_regex(pattern):
    """A glob over '/'-separated paths: '*' and '?' stay within one folder,
    '**/' is any number of folders, '**' anything."""
    out = []
    i = 0
    while i < len(pattern):
        c = pattern[i]
        if pattern.startswith("**/", i):
            out.append("(?:.*/)?")
            i += 3
            continue
        if pattern.startswith("**", i):
            out.append(".*")
            i += 2
            continue
        if c == "*":
            out.append("[^/]*")
        elif c == "?":
            out.append("[^/]")
        else:
            out.append(re.escape(c))
        i += 1
    return re.compile("^" + "".join(out) + "$")


# ---- The page


class Page:
    def __init__(self):
        self.layers = []  # [(name, [pattern...], line)] bottom first
        self.allowed = []  # [(pattern, line)]
        self.mermaid = None  # text of the Mermaid block in the Layers section
        self.findings = []


def split_sections(lines):
    """{lower-case heading of a level-2 section: [(line number, text)]}."""
    sections = {}
    current = None
    fence = False
    for number, text in enumerate(lines, 1):
        if text.lstrip().startswith("```"):
            fence = not fence
        if not fence:
            m = HEADING_RE.match(text)
            if m:
                level = len(m.group(1))
                if level <= 2:
                    current = m.group(2).strip().lower() if level == 2 else None
                    if current is not None:
                        sections.setdefault(current, [])
                    continue
        if current is not None:
            sections[current].append((number, text))
    return sections


def table_rows(section):
    """The data rows of the first Markdown table of a section, as
    (line number, [cell texts]); the header (the row above the separator)
    and the separator left out."""
    rows = []
    for number, text in section:
        stripped = text.strip()
        if not stripped.startswith("|"):
            if rows:
                break
            continue
        cells = [c.strip() for c in stripped.strip("|").split("|")]
        separator = any(cells) and all(SEPARATOR_CELL_RE.match(c) for c in cells if c)
        rows.append((number, cells, separator))
    if len(rows) >= 2 and rows[1][2]:
        rows = rows[2:]
    return [(number, cells) for number, cells, separator in rows if not separator]


def patterns_of(cell):
    found = []
    for span in BACKTICKS_RE.findall(cell):
        found.extend(span.split())
    return found


def read_page(path, shown):
    page = Page()
    try:
        with open(path, encoding="utf-8") as f:
            lines = f.read().splitlines()
    except OSError as e:
        page.findings.append("%s: cannot be read (%s)" % (shown, e.strerror))
        return page
    sections = split_sections(lines)

    layers = sections.get(LAYERS_HEADING)
    if layers is None:
        page.findings.append('%s: no "## Layers" section' % shown)
    else:
        seen = set()
        for number, cells in table_rows(layers):
            name = cells[0].strip("` ") if cells else ""
            patterns = patterns_of(cells[1]) if len(cells) > 1 else []
            if not name:
                page.findings.append("%s:%d: layer row without a name" % (shown, number))
                continue
            if name in seen:
                page.findings.append("%s:%d: layer %s named twice" % (shown, number, name))
                continue
            seen.add(name)
            if not patterns:
                page.findings.append("%s:%d: layer %s names no files" % (shown, number, name))
            page.layers.append((name, patterns, number))
        if not page.layers:
            page.findings.append('%s: the "## Layers" section has no layer table' % shown)
        page.mermaid = mermaid_block(layers)
        if page.mermaid is None:
            page.findings.append('%s: no Mermaid diagram in "## Layers"' % shown)

    allowed = sections.get(MANAGER_HEADING)
    if allowed is None:
        page.findings.append('%s: no "## Who may include the manager" section' % shown)
    else:
        for number, cells in table_rows(allowed):
            for pattern in patterns_of(" ".join(cells)):
                page.allowed.append((pattern, number))
    return page


def mermaid_block(section):
    inside = False
    body = []
    for _, text in section:
        stripped = text.strip()
        if not inside and stripped.startswith("```") and stripped[3:].strip() == "mermaid":
            inside = True
            continue
        if inside:
            if stripped.startswith("```"):
                return "\n".join(body)
            body.append(text)
    return None


# ---- The sources


def list_files(root, folders, suffixes):
    files = []
    for folder in folders:
        top = os.path.join(root, folder)
        for dirpath, dirnames, filenames in os.walk(top):
            dirnames.sort()
            for name in sorted(filenames):
                if name.endswith(suffixes):
                    full = os.path.join(dirpath, name)
                    files.append(os.path.relpath(full, root).replace(os.sep, "/"))
    return files


def quoted_includes(path):
    """[(line number, included text)] of the file's #include "..." lines,
    leaving out those inside block comments."""
    found = []
    in_comment = False
    with open(path, encoding="utf-8", errors="replace") as f:
        for number, text in enumerate(f, 1):
            code = text
            if in_comment:
                end = code.find("*/")
                if end < 0:
                    continue
                code = code[end + 2 :]
                in_comment = False
            m = INCLUDE_RE.match(code)
            if m:
                found.append((number, m.group(1)))
            # A block comment opened on this line (after any code) and not
            # closed on it hides the lines that follow.
            rest = code.split("//", 1)[0]
            while True:
                start = rest.find("/*")
                if start < 0:
                    break
                end = rest.find("*/", start + 2)
                if end < 0:
                    in_comment = True
                    break
                rest = rest[end + 2 :]
    return found


def resolve(root, includer, name):
    """The repo-relative path an include names when it is in a plug-in
    folder, else None. Names are relative to the root (the build's include
    folder) or, failing that, to the includer's own folder."""
    name = os.path.normpath(name).replace(os.sep, "/")
    if name.split("/", 1)[0] in PLUGIN_FOLDERS:
        return name
    beside = os.path.normpath(os.path.join(os.path.dirname(includer), name)).replace(os.sep, "/")
    if beside.split("/", 1)[0] in PLUGIN_FOLDERS and os.path.isfile(os.path.join(root, beside)):
        return beside
    return None


# ---- The graph


def cycles_of(nodes, edges):
    """One cycle for each group of files that include each other (strongly
    connected, Tarjan's algorithm, iterative), each as a list of files whose
    last includes the first."""
    index = {}
    low = {}
    on_stack = set()
    stack = []
    groups = []
    counter = 0
    for start in nodes:
        if start in index:
            continue
        work = [(start, iter(sorted(edges.get(start, ()))))]
        index[start] = low[start] = counter
        counter += 1
        stack.append(start)
        on_stack.add(start)
        while work:
            node, children = work[-1]
            advanced = False
            for child in children:
                if child not in index:
                    index[child] = low[child] = counter
                    counter += 1
                    stack.append(child)
                    on_stack.add(child)
                    work.append((child, iter(sorted(edges.get(child, ())))))
                    advanced = True
                    break
                if child in on_stack:
                    low[node] = min(low[node], index[child])
            if advanced:
                continue
            work.pop()
            if work:
                parent = work[-1][0]
                low[parent] = min(low[parent], low[node])
            if low[node] == index[node]:
                group = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    group.append(member)
                    if member == node:
                        break
                if len(group) > 1 or node in edges.get(node, ()):
                    groups.append(sorted(group))
    return [one_cycle(group, edges) for group in sorted(groups)]


def one_cycle(group, edges):
    """A shortest cycle through the group's first file, within the group."""
    members = set(group)
    first = group[0]
    previous = {first: None}
    queue = [first]
    for node in queue:
        for child in sorted(edges.get(node, ())):
            if child not in members:
                continue
            if child == first:
                path = [node]
                while previous[path[-1]] is not None:
                    path.append(previous[path[-1]])
                return list(reversed(path))
            if child not in previous:
                previous[child] = node
                queue.append(child)
    return [first]


# ---- The check


class Check:
    def __init__(self, root, doc):
        self.root = root
        self.doc = doc
        shown = os.path.relpath(doc, root).replace(os.sep, "/")
        if shown.startswith("../"):
            shown = doc
        self.page = read_page(doc, shown)
        self.shown_doc = shown
        self.findings = list(self.page.findings)
        self.files = list_files(root, PLUGIN_FOLDERS, PLUGIN_SUFFIXES)
        self.file_set = set(self.files)
        self.layer_of = {}
        self.includes = []  # (file, line, target) among the plug-in's files
        self.edges = {}

    def run(self):
        self.place_files()
        self.read_includes()
        self.check_includes()
        self.check_cycles()
        self.check_mermaid()
        self.check_manager_includes()

    def place_files(self):
        regexes = [
            (rank, name, pattern, glob_regex(pattern), line)
            for rank, (name, patterns, line) in enumerate(self.page.layers)
            for pattern in patterns
        ]
        matched = set()
        for path in self.files:
            homes = []
            for rank, name, pattern, regex, _ in regexes:
                if regex.match(path):
                    matched.add((name, pattern))
                    if (rank, name) not in homes:
                        homes.append((rank, name))
            if not homes:
                self.findings.append("%s: in no layer" % path)
            elif len(homes) > 1:
                self.findings.append(
                    "%s: in %d layers: %s" % (path, len(homes), ", ".join(n for _, n in homes))
                )
            if homes:
                self.layer_of[path] = homes[0]
        for _, name, pattern, _, line in regexes:
            if (name, pattern) not in matched:
                self.findings.append(
                    "%s:%d: layer %s: %s matches no file" % (self.shown_doc, line, name, pattern)
                )

    def read_includes(self):
        for path in self.files:
            for line, name in quoted_includes(os.path.join(self.root, path)):
                target = resolve(self.root, path, name)
                if target is None:
                    continue
                if target not in self.file_set:
                    self.findings.append(
                        "%s:%d: includes %s, which does not exist" % (path, line, name)
                    )
                    continue
                self.includes.append((path, line, target))
                self.edges.setdefault(path, set()).add(target)

    def upward(self):
        for path, line, target in self.includes:
            source = self.layer_of.get(path)
            dest = self.layer_of.get(target)
            if source and dest and dest[0] > source[0]:
                yield path, line, target, dest[1], source[1]

    def check_includes(self):
        for path, line, target, dest, source in self.upward():
            self.findings.append(
                "%s:%d: includes %s (layer %s) from layer %s" % (path, line, target, dest, source)
            )

    def cycles(self):
        return cycles_of(self.files, self.edges)

    def check_cycles(self):
        for cycle in self.cycles():
            self.findings.append("include cycle: %s" % " -> ".join(cycle + [cycle[0]]))

    def check_mermaid(self):
        if self.page.mermaid is None:
            return
        # A layer is named by a node of its own, not by a word of another
        # node's label or of an arrow's text.
        drawing = LABEL_RE.sub(" ", self.page.mermaid)
        words = set(re.findall(r"[A-Za-z0-9_]+", drawing))
        for name, _, line in self.page.layers:
            if name not in words:
                self.findings.append(
                    "%s:%d: the Mermaid diagram does not name layer %s"
                    % (self.shown_doc, line, name)
                )

    def check_manager_includes(self):
        allowed = [(p, glob_regex(p), line) for p, line in self.page.allowed]
        outside = list_files(self.root, OUTSIDE_FOLDERS, OUTSIDE_SUFFIXES)
        matched = set()
        for path in outside:
            mine = [p for p, regex, _ in allowed if regex.match(path)]
            matched.update(mine)
            for line, name in quoted_includes(os.path.join(self.root, path)):
                if resolve(self.root, path, name) != MANAGER or mine:
                    continue
                self.findings.append(
                    '%s:%d: includes %s but is not in "Who may include the manager"'
                    % (path, line, MANAGER)
                )
        for pattern, _, line in allowed:
            if pattern not in matched:
                self.findings.append(
                    "%s:%d: who may include the manager: %s matches no file"
                    % (self.shown_doc, line, pattern)
                )

    def summary(self):
        return "include check: %d files, %d includes, %d findings" % (
            len(self.files),
            len(self.includes),
            len(self.findings),
        )

    def graph(self):
        """The include graph's shape: folder to folder counts, the upward
        includes by the page's table and the cycles."""
        folders = PLUGIN_FOLDERS
        counts = {}
        for path, _, target in self.includes:
            key = (path.split("/", 1)[0], target.split("/", 1)[0])
            counts[key] = counts.get(key, 0) + 1
        out = ["includes between folders (row includes column):"]
        width = max([len(f) for f in folders] + [9])
        out.append(" " * width + "".join(" %9s" % f for f in folders))
        for source in folders:
            out.append(
                source.ljust(width)
                + "".join(" %9d" % counts.get((source, dest), 0) for dest in folders)
            )
        upward = list(self.upward())
        placed = sum(1 for p in self.files if p in self.layer_of)
        out.append(
            "upward includes by the layer table: %d (%d layers in %s; %d of %d files in a layer)"
            % (len(upward), len(self.page.layers), self.shown_doc, placed, len(self.files))
        )
        by_pair = {}
        for _, _, _, dest, source in upward:
            by_pair[(source, dest)] = by_pair.get((source, dest), 0) + 1
        for (source, dest), n in sorted(by_pair.items(), key=lambda kv: (-kv[1], kv[0])):
            out.append("  %s -> %s: %d" % (source, dest, n))
        cycles = self.cycles()
        out.append("file-level cycles (groups of files that include each other): %d" % len(cycles))
        for cycle in cycles:
            out.append("  " + " -> ".join(cycle + [cycle[0]]))
        out.append("include graph: %d files, %d includes" % (len(self.files), len(self.includes)))
        return out


def main(argv=None):
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--root", default=os.path.dirname(here), help="the repository root")
    parser.add_argument("--doc", help="the architecture page (default ROOT/docs/architecture.md)")
    parser.add_argument(
        "--graph", action="store_true", help="print the include graph's shape instead of failing"
    )
    args = parser.parse_args(argv)
    root = os.path.abspath(args.root)
    if not os.path.isdir(root):
        parser.error("no folder %s" % root)
    doc = os.path.abspath(args.doc) if args.doc else os.path.join(root, "docs", "architecture.md")

    check = Check(root, doc)
    check.run()
    if args.graph:
        print("\n".join(check.graph()))
        return 0
    for finding in check.findings:
        print(finding)
    print(check.summary())
    return 1 if check.findings else 0


if __name__ == "__main__":
    sys.exit(main())
