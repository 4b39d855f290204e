#!/usr/bin/env python3
"""Runs velmora-sim and holds its reports for people and machines to what
they promise.

  check_report.py --sim EXE [--emulator CMD] --workdir DIR CHECK

CHECK is one of:
  per-account  the table per account adds up to the summary's figures, and
               its rows are those of --json's per_account
  plot         --plot writes well-formed SVG with the latency histogram and
               the held-reports curve, whose peak is the summary's figure
  short-help   -h prints what --help prints, with the same exit status
  gbk-json     --json of a run whose work folder has a GBK name is UTF-8
               JSON, the folder's name converted
Exit status 0 when the check holds, 1 with the reasons otherwise.
Standard library only.
"""

import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import xml.etree.ElementTree as ElementTree

SVG = "{http://www.w3.org/2000/svg}"
# Small, with every kind of fault that fills the columns: gaps and queries
# (loss, reorder), refused queries that leave pushes to the host.
SCENARIO = ["--accounts", "12", "--reports", "200", "--threads", "4", "--seed", "13",
            "--loss", "0.08", "--reorder", "0.05", "--dup", "0.03", "--query-errors", "0.15"]


class Failed(Exception):
    pass


def expect(ok, what):
    if not ok:
        raise Failed(what)


def run(args, command):
    full = args.emulator + [args.sim] + command
    # Relative paths from the check's folder: a program under wine reads them alike.
    done = subprocess.run(full, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          cwd=args.workdir)
    out = done.stdout.decode("utf-8", "replace").replace("\r", "")
    print("$ " + " ".join(os.fsdecode(a) for a in full))
    print(out)
    return done.returncode, out


def summary_figure(out, label):
    """The value column of the summary row `label`."""
    m = re.search(r"^  " + re.escape(label) + r" +(.+)$", out, re.M)
    expect(m is not None, "no summary row '%s'" % label)
    return m.group(1).strip()


def account_rows(out):
    """The per-account table: its rows and its totals row, as lists of cells."""
    lines = out.split("\n")
    expect("per account" in lines, "no per-account table")
    start = lines.index("per account")
    header = lines[start + 1].split()
    expect(header[:2] == ["account", "issue"], "unexpected table header: %r" % lines[start + 1])
    rows, total = [], None
    for line in lines[start + 2:]:
        cells = line.split()
        if not cells:
            break
        if cells[0] == "total":
            total = cells[1:]
            break
        rows.append(cells)
    expect(total is not None, "the table has no totals row")
    return rows, total


def check_per_account(args):
    json_path = os.path.join(args.workdir, "per-account.json")
    status, out = run(args, SCENARIO + ["--workdir", "run-per-account", "--per-account",
                                        "--json", "per-account.json"])
    expect(status == 0, "velmora-sim exited with %d" % status)
    rows, total = account_rows(out)
    expect(len(rows) == 12, "%d rows for 12 accounts" % len(rows))
    expect(len({r[0] for r in rows}) == 12, "an account appears twice")
    expect(all(len(r) == 9 for r in rows), "a row without nine cells")
    # account, issue type, delivered, held at most, gaps, queries, p50, p99, left
    delivered = [int(r[2]) for r in rows]
    held = [int(r[3]) for r in rows]
    gaps = [int(r[4]) for r in rows]
    queries = [int(r[5]) for r in rows]
    left = [int(r[8]) for r in rows]
    expect(total[0] == str(sum(delivered)), "delivered total %s, rows add up to %d"
           % (total[0], sum(delivered)))
    expect(total[1] == str(max(held)), "held total %s, largest row %d" % (total[1], max(held)))
    expect(total[2] == str(sum(gaps)), "gaps total %s, rows add up to %d" % (total[2], sum(gaps)))
    expect(total[3] == str(sum(queries)), "queries total %s, rows %d" % (total[3], sum(queries)))
    expect(total[6] == str(sum(left)), "left total %s, rows %d" % (total[6], sum(left)))

    by_type = {}
    for r in rows:
        by_type[r[1]] = by_type.get(r[1], 0) + int(r[2])
    for issue_type, count in by_type.items():
        expect(summary_figure(out, "delivered, issue type " + issue_type) == str(count),
               "issue type %s: the rows deliver %d" % (issue_type, count))
    expect(summary_figure(out, "gap queries sent") == total[3],
           "the summary's gap queries differ from the table's %s" % total[3])
    expect(summary_figure(out, "pushes of blocked accounts passed on") == total[6],
           "the summary's pushes passed on differ from the table's %s" % total[6])
    most = int(summary_figure(out, "most reports held at once"))
    expect(int(total[1]) <= most, "an account held %s, more than all at once (%d)"
           % (total[1], most))
    p50, p99, _ = summary_figure(out, "latency p50 / p99 / max (ms)").split(" / ")
    expect((total[4], total[5]) == (p50, p99), "latency totals %s / %s, summary %s / %s"
           % (total[4], total[5], p50, p99))
    # The scenario's faults show in the columns.
    expect(sum(gaps) > 0 and sum(queries) > 0 and sum(left) > 0,
           "no gap, query or push left to the host: the scenario tests nothing")

    with open(json_path, "rb") as f:
        summary = json.loads(f.read().decode("utf-8"))
    accounts = summary.get("per_account")
    expect(isinstance(accounts, list) and len(accounts) == 12, "JSON per_account is not 12 rows")
    for row, a in zip(rows, accounts):
        expect([row[0], row[1], row[2], row[3], row[4], row[5], row[8]] ==
               [a["account"], str(a["issue_type"]), str(a["delivered"]), str(a["most_held"]),
                str(a["gaps"]), str(a["queries"]), str(a["left_to_host"])],
               "JSON row %r differs from table row %r" % (a, row))
    expect(sum(a["latencies"] for a in accounts) <= sum(delivered),
           "more latencies than deliveries")


def check_plot(args):
    svg_path = os.path.join(args.workdir, "plot.svg")
    if os.path.exists(svg_path):
        os.remove(svg_path)
    status, out = run(args, SCENARIO + ["--workdir", "run-plot", "--plot", "plot.svg"])
    expect(status == 0, "velmora-sim exited with %d" % status)
    expect("per account" not in out, "a table per account without --per-account")
    root = ElementTree.parse(svg_path).getroot()  # raises on XML that is not well-formed
    expect(root.tag == SVG + "svg", "the root is %s, not an SVG element" % root.tag)
    expect(root.get("viewBox") is not None, "no viewBox: a browser would not scale it")
    groups = {g.get("id"): g for g in root.iter(SVG + "g") if g.get("id")}
    expect("latency-histogram" in groups, "no latency histogram")
    expect("held-over-time" in groups, "no held-reports curve")

    histogram = groups["latency-histogram"]
    bars = histogram.findall(SVG + "rect")
    expect(bars, "the histogram has no bar")
    counts = [int(b.get("data-count")) for b in bars]
    expect(sum(counts) == int(histogram.get("data-latencies")),
           "the bars hold %d latencies of %s" % (sum(counts), histogram.get("data-latencies")))
    delivered = sum(int(v) for v in re.findall(r"^  delivered, issue type \d+ +(\d+)$", out, re.M))
    expect(0 < sum(counts) <= delivered, "%d latencies for %d deliveries" % (sum(counts), delivered))
    heights = [float(b.get("height")) for b in bars]
    tallest = bars[heights.index(max(heights))]
    expect(int(tallest.get("data-count")) == max(counts), "the tallest bar is not the fullest")

    curve = groups["held-over-time"]
    lines = curve.findall(SVG + "polyline")
    expect(len(lines) == 1, "the curve is %d polylines" % len(lines))
    points = [tuple(map(float, p.split(","))) for p in lines[0].get("points").split()]
    expect(len(points) >= 2, "the curve has %d points" % len(points))
    width, height = (float(v) for v in root.get("viewBox").split()[2:])
    expect(all(0 <= x <= width and 0 <= y <= height for x, y in points),
           "a point of the curve lies outside the picture")
    xs = [x for x, _ in points]
    expect(xs == sorted(xs), "the curve goes back in time")
    expect(curve.get("data-most-held") == summary_figure(out, "most reports held at once"),
           "the curve's peak %s is not the summary's most held" % curve.get("data-most-held"))


def check_short_help(args):
    long_status, long_out = run(args, ["--help"])
    short_status, short_out = run(args, ["-h"])
    expect(long_status == 0 and short_status == 0,
           "exit status %d for --help, %d for -h" % (long_status, short_status))
    expect(short_out == long_out and "Usage: velmora-sim" in short_out,
           "-h does not print what --help prints")
    expect("-h, --help" in long_out, "the help does not name -h")


def check_gbk_json(args):
    # A folder named in GBK, as on a Chinese Windows: "运行" (run).
    folder = b"run-\xd4\xcb\xd0\xd0"
    json_path = os.path.join(args.workdir, "gbk.json")
    if os.path.exists(os.path.join(os.fsencode(args.workdir), folder)):
        shutil.rmtree(os.path.join(os.fsencode(args.workdir), folder))
    status, _ = run(args, ["--accounts", "2", "--reports", "20", "--seed", "3",
                           "--workdir", folder, "--json", "gbk.json"])
    expect(status == 0, "velmora-sim exited with %d" % status)
    with open(json_path, "rb") as f:
        raw = f.read()
    try:
        text = raw.decode("utf-8")
    except UnicodeDecodeError as e:
        raise Failed("the JSON is not UTF-8: %s" % e)
    summary = json.loads(text)
    expect(summary["workdir"].endswith("run-\u8fd0\u884c"),
           "workdir %r does not end in the folder's name as UTF-8" % summary["workdir"])


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--sim", required=True)
    parser.add_argument("--emulator", default="", help="runs the program (wine)")
    parser.add_argument("--workdir", required=True)
    parser.add_argument("check", choices=["per-account", "plot", "short-help", "gbk-json"])
    args = parser.parse_args()
    args.emulator = args.emulator.split(";") if args.emulator else []
    args.sim = os.path.abspath(args.sim)
    args.workdir = os.path.abspath(args.workdir)
    os.makedirs(args.workdir, exist_ok=True)
    checks = {"per-account": check_per_account, "plot": check_plot,
              "short-help": check_short_help, "gbk-json": check_gbk_json}
    try:
        checks[args.check](args)
    except Failed as e:
        print("FAILED: " + str(e))
        return 1
    print("passed: " + args.check)
    return 0


if __name__ == "__main__":
    sys.exit(main())
