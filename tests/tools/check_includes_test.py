#!/usr/bin/env python3
"""tools/check_includes.py on small source trees made for each case, and on
the repository itself (--graph only: it must run, clean or not)."""

import os
import subprocess
import sys
import tempfile
import unittest

SOURCE_DIR = os.environ.get(
    "VELMORA_SOURCE_DIR",
    os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
)
SCRIPT = os.path.join(SOURCE_DIR, "tools", "check_includes.py")

# A clean tree: every layer used, a system include and a generated one that
# the check leaves alone, a test and a benchmark that may include the manager.
BASE_FILES = {
    "port/mutex.h": "#pragma once\n#include <mutex>\n",
    "port/clock.cc": '#include "port/mutex.h"\n#include <chrono>\n',
    "util/text_line.h": '#include "port/mutex.h"\n',
    "plugin/host_interfaces.h": "#pragma once\n",
    "plugin/exports.map": '#include "report/gone.h"\n',  # not a source file
    "log/log_info.h": '#include "port/mutex.h"\n',
    "log/log_info.cc": '#include "log/log_info.h"\n#include "util/text_line.h"\n',
    "subscribe/task_queue.h": '#include "port/mutex.h"\n#include "plugin/host_interfaces.h"\n',
    "report/receive_routing.h": '#include "plugin/host_interfaces.h"\n',
    "report/receive_routing.cc": (
        '#include "report/receive_routing.h"\n'
        '#include "subscribe/task_queue.h"\n'
        '#include "log/log_info.h"\n'
        '#include "generated/version.h"\n'
    ),
    "plugin/push_manager.h": '#include "subscribe/task_queue.h"\n',
    "plugin/push_manager.cc": (
        '#include "plugin/push_manager.h"\n#include "report/receive_routing.h"\n'
    ),
    "plugin/exports.cc": '#include "plugin/push_manager.h"\n',
    "tests/support/plugin_fixture.h": '#include "plugin/push_manager.h"\n',
    "tests/report/routing_test.cc": (
        '#include "tests/support/plugin_fixture.h"\n#include "report/receive_routing.h"\n'
    ),
    "bench/push_bench.cc": '#include <benchmark/benchmark.h>\n#include "plugin/push_manager.h"\n',
}
BASE_SUMMARY = "include check: 12 files, 15 includes, 0 findings"

BASE_LAYERS = [
    ("port", ["port/*"]),
    ("util", ["util/*"]),
    ("host", ["plugin/host_interfaces.h"]),
    ("log", ["log/*"]),
    ("state", ["subscribe/*"]),
    ("work", ["report/receive_routing.*"]),
    ("frame", ["plugin/push_manager.*", "plugin/exports.cc"]),
]
BASE_ALLOWED = ["tests/support/plugin_fixture.*", "bench/*"]


class Tree:
    """A source tree and its architecture page, changed by a case, then
    written out."""

    def __init__(self):
        self.files = dict(BASE_FILES)
        self.layers = [(name, list(patterns)) for name, patterns in BASE_LAYERS]
        self.allowed = list(BASE_ALLOWED)
        self.mermaid = [name for name, _ in BASE_LAYERS]
        self.has_mermaid = True
        self.mermaid_labels = []

    def add_pattern(self, layer, pattern):
        for name, patterns in self.layers:
            if name == layer:
                patterns.append(pattern)

    def page(self):
        out = ["# Architecture", "", "How the code is built.", "", "## Layers", ""]
        if self.has_mermaid:
            chain = " --> ".join(reversed(self.mermaid))
            out += ["```mermaid", "flowchart TB"] + self.mermaid_labels + ["  " + chain, "```", ""]
        out += ["| layer | files | job |", "|---|---|---|"]
        for name, patterns in self.layers:
            out.append("| `%s` | %s | its job |" % (name, " ".join("`%s`" % p for p in patterns)))
        # Another section's table of code names is not read as layers.
        out += ["", "## Parts", "", "| part | file |", "|---|---|", "| `X` | `plugin/none.h` |", ""]
        out += ["## Who may include the manager", "", "| files |", "|---|"]
        out += ["| `%s` |" % p for p in self.allowed]
        return "\n".join(out) + "\n"

    def write(self, root):
        for path, text in self.files.items():
            full = os.path.join(root, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w", encoding="utf-8") as f:
                f.write(text)
        os.makedirs(os.path.join(root, "docs"), exist_ok=True)
        with open(os.path.join(root, "docs", "architecture.md"), "w", encoding="utf-8") as f:
            f.write(self.page())


def run(root, *options):
    result = subprocess.run(
        [sys.executable, SCRIPT, "--root", root] + list(options),
        capture_output=True,
        text=True,
        timeout=60,
    )
    return result.returncode, result.stdout + result.stderr


def append(path, text):
    return lambda t: t.files.__setitem__(path, t.files[path] + text)


def add_file(path, text):
    return lambda t: t.files.__setitem__(path, text)


def steps(*mutations):
    def apply(tree):
        for mutation in mutations:
            mutation(tree)

    return apply


def drop_from_mermaid(layer):
    return lambda t: t.mermaid.remove(layer)


def no_mermaid(tree):
    tree.has_mermaid = False


# (name, change to the clean tree, texts the output must hold, findings)
CASES = [
    ("clean tree passes", None, [BASE_SUMMARY], 0),
    (
        "an upward include names the file, the line and both layers",
        append("util/text_line.h", '#include "log/log_info.h"\n'),
        ["util/text_line.h:2: includes log/log_info.h (layer log) from layer util"],
        1,
    ),
    (
        "an include relative to the file's own folder is judged like any other",
        append("port/clock.cc", '#include "../log/log_info.h"\n'),
        ["port/clock.cc:3: includes log/log_info.h (layer log) from layer port"],
        1,
    ),
    (
        "an include inside a block comment is not an include",
        append("port/clock.cc", '/* before the move:\n#include "log/log_info.h"\n*/\n'),
        ["include check: 12 files, 15 includes, 0 findings"],
        0,
    ),
    (
        "a file in no layer fails",
        add_file("plugin/stray.h", '#include "port/mutex.h"\n'),
        ["plugin/stray.h: in no layer"],
        1,
    ),
    (
        "a folder's * leaves out its subfolders",
        add_file("port/windows/event.h", '#include "port/mutex.h"\n'),
        ["port/windows/event.h: in no layer"],
        1,
    ),
    (
        "a ** pattern reaches into subfolders, and two patterns of one layer are one home",
        steps(
            add_file("port/windows/event.h", '#include "port/mutex.h"\n'),
            lambda t: t.add_pattern("port", "port/**/*.h"),
        ),
        ["include check: 13 files, 16 includes, 0 findings"],
        0,
    ),
    (
        "a file in two layers fails",
        lambda t: t.add_pattern("work", "log/log_info.h"),
        ["log/log_info.h: in 2 layers: log, work"],
        1,
    ),
    (
        "a pattern that matches no file fails",
        lambda t: t.add_pattern("work", "report/gone.*"),
        ["layer work: report/gone.* matches no file"],
        1,
    ),
    (
        "an include of a plug-in file that does not exist fails",
        append("plugin/push_manager.cc", '#include "dispatch/gone.h"\n'),
        ["plugin/push_manager.cc:3: includes dispatch/gone.h, which does not exist"],
        1,
    ),
    (
        "two files of one layer that include each other fail",
        steps(
            add_file("report/a.h", '#include "report/b.h"\n'),
            add_file("report/b.h", '#include "port/mutex.h"\n#include "report/a.h"\n'),
            lambda t: t.add_pattern("work", "report/?.h"),
        ),
        ["include cycle: report/a.h -> report/b.h -> report/a.h"],
        1,
    ),
    (
        "a cycle through three files is shown whole",
        steps(
            add_file("subscribe/c1.h", '#include "subscribe/c2.h"\n'),
            add_file("subscribe/c2.h", '#include "subscribe/c3.h"\n'),
            add_file(
                "subscribe/c3.h", '#include "subscribe/task_queue.h"\n#include "subscribe/c1.h"\n'
            ),
        ),
        ["include cycle: subscribe/c1.h -> subscribe/c2.h -> subscribe/c3.h -> subscribe/c1.h"],
        1,
    ),
    (
        "a test that includes the manager without leave fails",
        append("tests/report/routing_test.cc", '#include "plugin/push_manager.h"\n'),
        [
            "tests/report/routing_test.cc:3: includes plugin/push_manager.h"
            ' but is not in "Who may include the manager"'
        ],
        1,
    ),
    (
        "a listed file that is gone fails",
        lambda t: t.allowed.append("fuzz/*"),
        ["who may include the manager: fuzz/* matches no file"],
        1,
    ),
    (
        "a layer missing in the drawing fails",
        drop_from_mermaid("state"),
        ["the Mermaid diagram does not name layer state"],
        1,
    ),
    (
        "a layer named only in another node's label is missing from the drawing",
        steps(
            drop_from_mermaid("state"),
            lambda t: t.mermaid_labels.append('  work["work: what reads the state"]'),
        ),
        ["the Mermaid diagram does not name layer state"],
        1,
    ),
    ("a page without a drawing fails", no_mermaid, ['no Mermaid diagram in "## Layers"'], 1),
]


def mutation_of(name_start):
    return next(mutation for name, mutation, _, _ in CASES if name.startswith(name_start))


class CheckIncludesTest(unittest.TestCase):
    def check_tree(self, mutation, *options):
        tree = Tree()
        if mutation is not None:
            mutation(tree)
        with tempfile.TemporaryDirectory() as root:
            tree.write(root)
            return run(root, *options)

    def test_cases(self):
        for name, mutation, texts, findings in CASES:
            with self.subTest(name):
                status, output = self.check_tree(mutation)
                for text in texts:
                    self.assertIn(text, output)
                lines = output.strip().splitlines()
                self.assertEqual(len(lines), findings + 1, output)
                self.assertRegex(
                    lines[-1], r"^include check: \d+ files, \d+ includes, %d findings$" % findings
                )
                self.assertEqual(status, 1 if findings else 0, output)

    def test_graph_counts_and_does_not_fail(self):
        status, output = self.check_tree(mutation_of("an upward include"), "--graph")
        self.assertEqual(status, 0, output)
        self.assertIn("upward includes by the layer table: 1 ", output)
        self.assertIn("  util -> log: 1", output)
        self.assertRegex(output, r"(?m)^util +1 +0 +0 +1 +0 +0 +0$")
        self.assertIn("file-level cycles (groups of files that include each other): 0", output)

        status, output = self.check_tree(mutation_of("a cycle through three files"), "--graph")
        self.assertEqual(status, 0, output)
        self.assertIn("upward includes by the layer table: 0 ", output)
        self.assertIn("file-level cycles (groups of files that include each other): 1", output)

    def test_page_given_by_path(self):
        tree = Tree()
        with tempfile.TemporaryDirectory() as root:
            tree.write(root)
            page = os.path.join(root, "elsewhere.md")
            os.rename(os.path.join(root, "docs", "architecture.md"), page)
            status, output = run(root)
            self.assertEqual(status, 1, output)
            self.assertIn("docs/architecture.md: cannot be read", output)
            status, output = run(root, "--doc", page)
            self.assertEqual(status, 0, output)

    def test_graph_of_this_repository(self):
        # Whether the repository is clean is the check's business in CI; here
        # only that the script reads it and draws its graph.
        status, output = run(SOURCE_DIR, "--graph")
        self.assertEqual(status, 0, output)
        self.assertIn("includes between folders", output)
        self.assertRegex(output, r"upward includes by the layer table: \d+")
        self.assertRegex(output, r"file-level cycles \(groups of files [^)]*\): \d+")
        self.assertRegex(output, r"include graph: [1-9]\d* files, [1-9]\d* includes")


if __name__ == "__main__":
    unittest.main()
