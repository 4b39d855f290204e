#!/usr/bin/env python3
"""tools/check_log_calls.py on small source trees with one planted call each,
and on the repository itself, which must be clean."""

import os
import subprocess
import sys
import tempfile
import unittest

SOURCE_DIR = os.environ.get(
    "VELMORA_SOURCE_DIR",
    os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
)
SCRIPT = os.path.join(SOURCE_DIR, "tools", "check_log_calls.py")

CLEAN = (
    '#include "log/log_lines.h"\n'
    "void F(PluginLogs& logs, TaskQueue& queue_) {\n"
    '  WriteLine(logs, LineId::kTimedQueryOn, {{"seconds", 5}});\n'
    "  queue_.Push(task);  // a task queue, not a log\n"
    "}\n"
)


def run(root):
    result = subprocess.run(
        [sys.executable, SCRIPT, "--root", root], capture_output=True, text=True, check=False
    )
    return result.returncode, result.stdout


class CheckLogCallsTest(unittest.TestCase):
    def check_tree(self, files):
        with tempfile.TemporaryDirectory() as root:
            for path, text in files.items():
                full = os.path.join(root, path)
                os.makedirs(os.path.dirname(full), exist_ok=True)
                with open(full, "w", encoding="utf-8") as out:
                    out.write(text)
            return run(root)

    def test_the_repository_is_clean(self):
        code, out = run(SOURCE_DIR)
        self.assertEqual(code, 0, out)
        self.assertIn(", 0 findings", out)

    def test_planted_calls_are_found(self):
        cases = [
            ("subscribe/a.cc", 'void F() { logs.Recv("x", 2); }\n', 1, "a direct Recv or Push"),
            ("dispatch/a.cc", "void F() { p_.logs.Push(text, 1); }\n", 1, "a direct Recv or Push"),
            ("report/a.cc", "void F() { d.logs ->Recv (text, 3); }\n", 1, "a direct Recv or Push"),
            ("plugin/a.cc", 'void F() { log->WriteLog("x", 1); }\n', 1, "a log writer's WriteLog"),
            ("util/a.h", "void F() { w.WriteLogPair(a, 3, b, 2); }\n", 1, "a log writer's WriteLog"),
            ("port/a.cc", "void F() {\n  recv_log->WriteLog(t, 1);\n}\n", 2,
             "a log writer's WriteLog"),
        ]
        for path, text, line, what in cases:
            with self.subTest(path=path):
                code, out = self.check_tree({"subscribe/clean.cc": CLEAN, path: text})
                self.assertEqual(code, 1, out)
                self.assertIn(f"{path}:{line}: {what}", out)
                self.assertIn(", 1 findings", out)

    def test_what_is_not_a_call_outside_the_catalogue(self):
        cases = [
            ("the log writers' own folder", "log/plugin_logs.cc", 'void F() { logs.Recv("x", 2); }\n'),
            ("a comment", "report/a.cc", "// logs.Recv(text, 3) was here\n/* log->WriteLog( */\n"),
            ("a string", "report/a.cc", 'const char* k = "logs.Push(x)";\n'),
            ("a raw string", "report/a.cc", 'const char* k = R"(log->WriteLog(x))";\n'),
            ("a test outside the plug-in", "tests/a_test.cc", 'void F() { logs.Recv("x", 2); }\n'),
            ("a task queue's Push", "subscribe/b.h", "void F() { queue_.Push(task); }\n"),
        ]
        for name, path, text in cases:
            with self.subTest(name=name):
                code, out = self.check_tree({"subscribe/clean.cc": CLEAN, path: text})
                self.assertEqual(code, 0, out)


if __name__ == "__main__":
    unittest.main()
