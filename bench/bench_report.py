#!/usr/bin/python3
"""Turns the benchmark results into docs/benchmarks.md and its plots.

  bench_report.py callgrind <callgrind-folder> <reports> <out.json>
      Reads the host thread's callgrind files (bench/callgrind.sh) and writes
      the instructions per report, in total and for the main functions.
  bench_report.py markdown <results-folder> <markdown-file> <plot-folder>
      Reads the Google Benchmark JSON files and callgrind.json of one run of
      bench/run_all.sh and writes the table of figures, the goals and the plots.

Every ratio is taken between figures of the same run. Needs matplotlib
(Debian's python3-matplotlib) for the plots.
"""

import glob
import json
import math
import os
import re
import subprocess
import sys

# Inclusive instructions of these functions are reported per report.
FUNCTIONS = {
    "FillRecordFromText": r"velmora::FillRecordFromText\(",
    "TextField": r"velmora::TextField\(",
    "DeliverInOrder": r"velmora::DeliverInOrder\(",
    "PackRecordSet": r"PackRecordSet\(",
    "CHostEntry::Post": r"velmora::CHostEntry::Post\(",
    "CHostEntry::FindAccount": r"velmora::CHostEntry::FindAccount\(",
    "CPushManager::Submit": r"velmora::CPushManager::Submit\(",
    "CPushManager::Lookup": r"velmora::CPushManager::Lookup\(",
    "SimContext::PostMessage": r"velmora::hostsim::SimContext::PostMessage\(",
    "SimMessage::GetBuffer": r"velmora::hostsim::SimMessage::GetBuffer\(",
    "SimMessage::LoadBuffer": r"velmora::hostsim::SimMessage::LoadBuffer\(",
    "SimContext::CreateUnpacker": r"velmora::hostsim::SimContext::CreateUnpacker\(",
}


def callgrind(folder, reports, out_path):
    results = []
    for path in sorted(glob.glob(os.path.join(folder, "callgrind.out.*-01"))):
        name = os.path.basename(path)[len("callgrind.out."):-len("-01")]
        mode, issue, kind, *rest = name.split("-")
        accounts = int(rest[0]) if rest else 1
        text = open(path, encoding="utf-8", errors="replace").read()
        total = int(re.search(r"^summary:\s+(\d+)", text, re.M).group(1))
        annotate = subprocess.run(
            ["callgrind_annotate", "--inclusive=yes", "--threshold=100", path],
            capture_output=True, text=True, check=True).stdout
        functions = {}
        for label, pattern in FUNCTIONS.items():
            for line in annotate.splitlines():
                m = re.match(r"\s*([\d,]+)\s+\([^)]*\)\s+(.*)", line)
                if m and re.search(pattern, m.group(2)):
                    functions[label] = int(m.group(1).replace(",", "")) / reports
                    break
        results.append({"path": mode, "issue_type": int(issue), "kind": kind,
                        "accounts": accounts, "reports": reports, "ir_per_report": total / reports,
                        "functions": functions})
    with open(out_path, "w") as f:
        json.dump(results, f, indent=1)
    print(f"callgrind: {len(results)} cases written to {out_path}")


# ---- Google Benchmark results ----------------------------------------------

def load(results, name):
    path = os.path.join(results, name + ".json")
    if not os.path.exists(path):
        return None, {}
    data = json.load(open(path))
    rows = {}
    for b in data["benchmarks"]:
        if b.get("error_occurred"):
            rows[b.get("run_name", b["name"])] = {"error": b.get("error_message", "error")}
            continue
        # With repetitions only the median is kept; a single run stands as it is.
        if b.get("run_type") == "aggregate" and b.get("aggregate_name") != "median":
            continue
        key = b.get("run_name", b["name"])
        if b.get("run_type") == "aggregate" or key not in rows:
            rows[key] = b
    return data.get("context", {}), rows


def rate(row):
    return row.get("items_per_second") if row and "error" not in row else None


def ns_per_item(row):
    r = rate(row)
    return 1e9 / r if r else None


def fmt(x, digits=3):
    if x is None:
        return "n/a"
    if x == 0:
        return "0"
    magnitude = math.floor(math.log10(abs(x)))
    if magnitude >= digits:
        return f"{x:,.0f}"
    return f"{x:.{max(0, digits - 1 - magnitude)}f}"


def ratio(a, b):
    return a / b if a is not None and b else None


def verdict(ok):
    return "n/a" if ok is None else ("met" if ok else "missed")


def find(rows, *parts):
    for key, row in rows.items():
        if all(p in key for p in parts):
            return row
    return None

SCALE_VARIANTS = (
    ("BM_ScalePush/one_context/", "plug-in, one context"),
    ("BM_ScalePush/context_per_thread/", "plug-in, a context per thread"),
    ("BM_ScaleFloor/one_context/", "floor, one context"),
    ("BM_ScaleFloor/context_per_thread/", "floor, a context per thread"),
    ("BM_ScaleHostPost/one_context/", "host's post alone, one context"),
    ("BM_ScaleHostPost/context_per_thread/", "host's post alone, a context per thread"),
    ("BM_ScaleReference/", "reference loop, no memory (the machine itself)"),
)
SCALE_THREADS = (1, 2, 4, 8)


def scaling_section(w, scale, nproc):
    """Writes the thread-scaling section; gives the curves for the plot and
    the rows of the goals table."""
    cores = nproc if isinstance(nproc, int) and nproc > 0 else None
    w("## Host threads on distinct accounts")
    w("")
    w("Each thread delivers its own batch of messages, small enough to stay in its cache; the "
      "time runs from the first thread's start, once all are awake, to the last one's end, and "
      "each delivery lasts milliseconds. *Floor*: messages the plug-in passes on unchanged; "
      "*host's post alone*: the same messages posted without the plug-in; *reference loop*: "
      "a loop in registers on each thread, no memory and nothing shared, which shows what the "
      "machine itself gives on N threads in the same run.")
    w("")
    w("| variant | 1 thread reports/s | 2 | 4 | 8 | 2 / 1 | 4 / 1 | **8 / 1** |")
    w("|---|---|---|---|---|---|---|---|")
    curves, scaling = {}, {}
    for name, label in SCALE_VARIANTS:
        rates = [rate(find(scale, f"{name}{t}/")) for t in SCALE_THREADS]
        if all(r is None for r in rates):
            continue
        curves[label] = rates
        scaling[name] = [ratio(r, rates[0]) for r in rates]
        s = scaling[name]
        w(f"| {label} | {fmt(rates[0])} | {fmt(rates[1])} | {fmt(rates[2])} | {fmt(rates[3])} | "
          f"{fmt(s[1])} | {fmt(s[2])} | **{fmt(s[3])}** |")
    w("")
    floor = scaling.get("BM_ScaleFloor/context_per_thread/", [None] * 4)
    reference = scaling.get("BM_ScaleReference/", [None] * 4)
    # The reference loop run by the same threads between the floor's deliveries.
    beside = [(find(scale, f"BM_ScaleFloor/context_per_thread/{t}/") or {}).get("reference_per_s")
              for t in SCALE_THREADS]
    beside = [ratio(b, beside[0]) for b in beside]
    w("| floor, a context per thread | N threads / 1 thread | goal: 0.8 x min(N, cores) | verdict "
      "| reference loop N / 1 | reference loop beside the floor N / 1 |")
    w("|---|---|---|---|---|---|")
    goals = []
    floor_ok = []
    for i, n in enumerate(SCALE_THREADS[1:], start=1):
        goal = 0.8 * (min(n, cores) if cores else n)
        ok = None if floor[i] is None else floor[i] >= goal
        floor_ok.append(ok)
        w(f"| N = {n} | {fmt(floor[i])} | {fmt(goal)} | {verdict(ok)} | {fmt(reference[i])} | "
          f"{fmt(beside[i])} |")
    w("")
    all_floor = None if None in floor_ok else all(floor_ok)
    goals.append(f"| floor N threads >= 0.8 x min(N, cores) x one thread, a context per thread, "
                 f"N = 2, 4, 8 ({cores or '?'} cores) | "
                 f"{', '.join(fmt(f) for f in floor[1:])} | {verdict(all_floor)} |")
    for variant, label, goal in (("context_per_thread", "a context per thread", 0.8),
                                 ("one_context", "one context", 0.6)):
        push8 = scaling.get(f"BM_ScalePush/{variant}/", [None] * 4)[3]
        floor8 = scaling.get(f"BM_ScaleFloor/{variant}/", [None] * 4)[3]
        r = ratio(push8, floor8)
        v = verdict(None if r is None else r >= goal)
        # Against a floor that does not scale, any push path looks good.
        if variant == "context_per_thread" and floor_ok[-1] is False:
            v = "not meaningful: the floor misses its goal"
        goals.append(f"| push scaling / floor scaling at 8 threads, {label}, >= {goal} | "
                     f"{fmt(push8)} / {fmt(floor8)} = {fmt(r)} | {v} |")
    return curves, goals


def push_figures(push, logw, cg):
    """The figures of the report path's targets from one run's results."""
    f = {}
    for c in cg:
        if c["path"] != "plugin":
            continue
        accounts = c.get("accounts", 1)
        model = next((m for m in cg if m["path"] == "hostcalls" and m["issue_type"] == c["issue_type"]
                      and m["kind"] == c["kind"] and m.get("accounts", 1) == accounts), None)
        if model:
            key = f"cg {c['issue_type']} {c['kind']}" + (f" {accounts}" if accounts != 1 else "")
            f[key] = ratio(c["ir_per_report"], model["ir_per_report"])
    logged = next((c for c in cg if c["path"] == "logged"), None)
    plain = next((c for c in cg if logged and c["path"] == "plugin" and c.get("accounts", 1) == 1
                  and c["issue_type"] == logged["issue_type"] and c["kind"] == logged["kind"]), None)
    f["cg log on/off"] = ratio(logged["ir_per_report"], plain["ir_per_report"]) if plain else None
    allocs = [r.get("plugin_allocs_per_report") for k, r in push.items()
              if "BM_InOrderAllocations/" in k and "error" not in r]
    f["allocs"] = max(allocs) if allocs else None
    held = find(push, "BM_HeldReportMemory")
    f["held bytes"] = held.get("glibc_bytes_per_held_report") if held and "error" not in held else None
    f["log on/off"] = ratio(ns_per_item(find(push, "BM_PushLogOn/23_deal/")),
                            ns_per_item(find(push, "BM_Push/23_deal/")))
    f["writelog/spdlog"] = ratio(ns_per_item(find(logw, "BM_Caller/velmora_writelog/")),
                                 ns_per_item(find(logw, "BM_Caller/spdlog_async_flush_each/")))
    return f


def targets_section(w, now, before, scale_goals):
    """The report path's targets: each figure now, beside the starting run's
    (docs/bench/before, measured with the benchmarks of then)."""
    w("## The report path's targets")
    w("")
    w("*Before*: the run kept in `docs/bench/before/` (the code before the report path's rework, "
      "measured with the benchmarks of then); n/a where that run had no such figure. *Now*: "
      "this run.")
    w("")
    w("| figure | before | now | target | verdict |")
    w("|---|---|---|---|---|")
    for issue in ("23", "17", "33101"):
        for kind in ("deal", "entrust"):
            key = f"cg {issue} {kind}"
            r = now.get(key)
            w(f"| callgrind, push / host-call model, {issue} {kind} | {fmt(before.get(key))} | "
              f"{fmt(r)} | <= 1.1 | {verdict(None if r is None else r <= 1.1)} |")
    r = now.get("cg 23 deal 5000")
    w(f"| callgrind, push / host-call model, 23 deal, 5,000 accounts in the context | "
      f"{fmt(before.get('cg 23 deal 5000'))} | {fmt(r)} | <= 1.1 | "
      f"{verdict(None if r is None else r <= 1.1)} |")
    rows = (("callgrind, push with logging on / logging off, 23 deal", "cg log on/off", "<= 1.1",
             lambda x: x <= 1.1),
            ("plug-in heap allocations per in-order push, logging off (the run's save task aside)",
             "allocs", "0", lambda x: x <= 0),
            ("plug-in bytes per held report beyond the host's copy and the log text "
             "(18-byte position, as allocated)", "held bytes", "<= 64", lambda x: x <= 64),
            ("push with logging on / logging off, 23 deal", "log on/off", "<= 1.5",
             lambda x: x <= 1.5),
            ("WriteLog caller / spdlog async caller flushing each line", "writelog/spdlog",
             "<= 1.0", lambda x: x <= 1.0))
    for label, key, target, ok in rows:
        x = now.get(key)
        w(f"| {label} | {fmt(before.get(key))} | {fmt(x)} | {target} | "
          f"{verdict(None if x is None else ok(x))} |")
    for goal in scale_goals:
        # The scaling rows say their own figure and verdict; no before column.
        cells = goal.strip("|").split("|")
        w(f"|{cells[0]}| n/a |{cells[1]}| (in the figure) |{cells[2]}|")
    w("")


def memory_section(w, push):
    """The plug-in's own heap per subscription and per held report, logging
    off and on (the host's copy of a held report aside)."""
    def counter(row, name):
        return row.get(name) if row and "error" not in row else None

    held = find(push, "BM_HeldReportMemory")
    sub_off = find(push, "BM_SubscriptionMemory/")
    sub_on = find(push, "BM_SubscriptionMemoryLogOn")
    own = counter(held, "glibc_bytes_per_held_report")
    beside = counter(held, "glibc_bytes_per_held_log_beside_text")
    text = counter(held, "held_log_text_bytes")
    logged = own + text + beside if None not in (own, text, beside) else None
    w("## Memory at scale")
    w("")
    w("The plug-in's own heap, x86-64 with glibc. Per subscription: `BM_SubscriptionMemory` "
      "subscribes 2,000 accounts through the plug-in and reads the C library's bytes in use "
      "before and after (all threads), the dispatcher having served them; nothing held. Per held "
      "report: `BM_HeldReportMemory`, the host's copy of the report aside (beside its image the "
      "simulated host's copy takes what `BM_HeldHostCopyMemory` shows); with logging on the "
      f"report keeps its log text ({fmt(text, 0)} bytes here, as a pushed deal report's) in one "
      "block with its position. Command: `bash bench/run_all.sh`, or alone "
      "`velmora_bench_push --benchmark_filter='BM_HeldReportMemory|BM_SubscriptionMemory|BM_PushLogOn'` "
      "in an empty folder.")
    w("")
    w("| bytes | logging off | logging on |")
    w("|---|---|---|")
    w(f"| per subscription | {fmt(counter(sub_off, 'heap_bytes_per_subscription'))} | "
      f"{fmt(counter(sub_on, 'heap_bytes_per_subscription'))} |")
    w(f"| per held report (18-byte position) | {fmt(own)} | {fmt(logged)} "
      f"({fmt(text, 0)} of them the text, {fmt(beside)} its block beside it) |")
    w("")


def markdown(results, md_path, plot_dir):
    machine = {}
    machine_file = os.path.join(results, "machine.json")
    if os.path.exists(machine_file):
        machine = json.load(open(machine_file))
    ctx, push = load(results, "push")
    _, reorder = load(results, "reorder")
    _, gap = load(results, "gap")
    _, gap_tmpfs = load(results, "gap_tmpfs")
    _, scale = load(results, "scale")
    _, conversion = load(results, "conversion")
    _, logw = load(results, "log")
    _, dispatcher = load(results, "dispatcher")
    cg = []
    cg_path = os.path.join(results, "callgrind.json")
    if os.path.exists(cg_path):
        cg = json.load(open(cg_path))

    out = []
    w = out.append
    w("# Benchmarks")
    w("")
    w("Written by `bench/run_all.sh` (do not edit by hand). Every ratio compares two figures "
      "measured in the same run on the same machine; wall-time figures are medians of "
      f"{machine.get('repetitions', '?')} repetitions. The machine is shared, so wall times "
      "move from run to run; the callgrind instruction counts do not.")
    w("")
    w("## Machine")
    w("")
    w("| what | value |")
    w("|---|---|")
    w(f"| cores (nproc) | {machine.get('nproc', ctx.get('num_cpus', '?'))} |")
    w(f"| CPU model (/proc/cpuinfo) | {machine.get('cpu_model', ctx.get('cpu_model', '?'))} |")
    w(f"| load average before / after the run | {machine.get('load_before', '?')} / "
      f"{machine.get('load_after', '?')} |")
    w(f"| date | {machine.get('date', ctx.get('date', '?'))} |")
    w(f"| tree measured | commit {machine.get('commit', '?')}, "
      f"{machine.get('changed_files', '?')} files outside bench/ and docs/ not yet committed |")
    w(f"| compiler, build | {machine.get('compiler', '?')}, Release |")
    w(f"| Google Benchmark library build | "
      f"{'debug' if ctx.get('library_build_type') == 'debug' else ctx.get('library_build_type', '?')} "
      "(the Debian package; affects only its own bookkeeping) |")
    w(f"| working folder file system | {machine.get('filesystem', '?')} |")
    w("")
    w("The plug-in runs linked into the benchmark programs on the simulated host "
      "(`hostsim/`), on Linux x86-64; the production target is a 32-bit Windows DLL "
      "inside the real host, whose own costs differ.")
    w("")

    # ---- Push path
    w("## Push path")
    w("")
    w("One in-order pushed report through `Receive` to the client's `PostMessage`. "
      "*Floor*: `Receive` of the same message with an issue type the plug-in passes on "
      "unchanged. *Host calls*: only the host calls the designed push path makes "
      "(`bench/host_call_model.cc`: open the body, pack the record set, copy through the "
      "serialised image, post), without any plug-in code.")
    w("")
    w("| issue type, report | reports/s | ns/report | floor ns | **ratio to floor** (goal <= 3) "
      "| host calls ns | host calls / floor | push / host calls | saves served during the stream |")
    w("|---|---|---|---|---|---|---|---|---|")
    push_ratios = []
    for kind in ("deal", "entrust"):
        floor = ns_per_item(find(push, f"BM_Floor/{kind}/"))
        for issue in ("23", "17", "33101"):
            row = find(push, f"BM_Push/{issue}_{kind}/")
            host = ns_per_item(find(push, f"BM_HostCalls/{issue}_{kind}/"))
            ns = ns_per_item(row)
            r = ratio(ns, floor)
            push_ratios.append(r)
            served = row.get("saves_served_share") if row and "error" not in row else None
            w(f"| {issue}, {kind} | {fmt(rate(row))} | {fmt(ns)} | {fmt(floor)} | **{fmt(r)}** | "
              f"{fmt(host)} | {fmt(ratio(host, floor))} | {fmt(ratio(ns, host))} | "
              f"{'n/a' if served is None else f'{100 * served:.1f}%'} |")
    lf = ns_per_item(find(push, "BM_FloorLogOn/deal/"))
    lp = ns_per_item(find(push, "BM_PushLogOn/23_deal/"))
    w(f"| 23, deal, logging on | {fmt(rate(find(push, 'BM_PushLogOn/23_deal/')))} | {fmt(lp)} | "
      f"{fmt(lf)} | **{fmt(ratio(lp, lf))}** | | | | |")
    w("")
    if cg:
        w("### Instructions per report (callgrind, host thread only)")
        w("")
        w("| case | Ir/report | ratio to floor | FillRecordFromText | TextField (all calls) | "
          "DeliverInOrder | PackRecordSet | CHostEntry::Post | Submit (task) |")
        w("|---|---|---|---|---|---|---|---|---|")
        floors = {c["kind"]: c["ir_per_report"] for c in cg if c["path"] == "floor"}
        for c in sorted(cg, key=lambda c: (c["kind"], c["path"] != "floor", c["path"],
                                           -c["issue_type"], c.get("accounts", 1))):
            f = c["functions"]
            label = "floor" if c["path"] == "floor" else f"{c['path']} {c['issue_type']}"
            if c.get("accounts", 1) != 1:
                label += f" ({c['accounts']:,} accounts)"
            w(f"| {label}, {c['kind']} | {fmt(c['ir_per_report'], 4)} | "
              f"{fmt(ratio(c['ir_per_report'], floors.get(c['kind'])))} | "
              f"{fmt(f.get('FillRecordFromText'), 4)} | {fmt(f.get('TextField'), 4)} | "
              f"{fmt(f.get('DeliverInOrder'), 4)} | {fmt(f.get('PackRecordSet'), 4)} | "
              f"{fmt(f.get('CHostEntry::Post'), 4)} | {fmt(f.get('CPushManager::Submit'), 4)} |")
        w("")

    # ---- Reorder
    w("## Reverse-order bursts")
    w("")
    w("A burst of N reports of one account arriving last first: all but the last are held, "
      "the last releases the run. Upstream leaves the gap queries unanswered here.")
    w("")
    w("| N | ns/report | ratio to N = 10 | log2(N) / log2(10) | N / 10 | queries sent per burst |")
    w("|---|---|---|---|---|---|")
    depth, cost = [], []
    base = ns_per_item(find(reorder, "BM_ReverseBurst/10/"))
    growth_ok = None
    for n in (10, 100, 1000, 10000, 100000):
        row = find(reorder, f"BM_ReverseBurst/{n}/")
        ns = ns_per_item(row)
        q = row.get("queries_per_burst") if row and "error" not in row else None
        r = ratio(ns, base)
        if ns:
            depth.append(n)
            cost.append(ns)
        w(f"| {n:,} | {fmt(ns)} | {fmt(r)} | {fmt(math.log2(n) / math.log2(10))} | "
          f"{n // 10:,} | {fmt(q)} |")
        if n == 100000 and r is not None:
            growth_ok = r <= math.log2(n) / math.log2(10)
    w("")

    # ---- Gap
    w("## Gap recovery")
    w("")
    w("The report after a gap of k arrives alone; the gap is filled through the query path, "
      "the host answering each query at once with the report asked for.")
    w("")
    w("| k | time per gap (us) | us per filled report | queries per gap | round trips per gap "
      "| same on tmpfs: us per filled report |")
    w("|---|---|---|---|---|---|")
    for k in (1, 10, 100):
        row = find(gap, f"BM_GapRecovery/{k}/")
        tm = find(gap_tmpfs, f"BM_GapRecovery/{k}/")
        t = row.get("real_time") if row and "error" not in row else None
        tt = tm.get("real_time") if tm and "error" not in tm else None
        q = row.get("queries_per_gap") if row and "error" not in row else None
        w(f"| {k} | {fmt(t)} | {fmt(t / k if t else None)} | {fmt(q)} | {fmt(q)} | "
          f"{fmt(tt / k if tt else None)} |")
    w("")
    w("Each query is answered once, so round trips equal queries. The tmpfs column is the "
      "same benchmark with the working folder on /dev/shm, where a position save costs no "
      "disk flush.")
    w("")

    # ---- Scale
    nproc = machine.get("nproc", ctx.get("num_cpus"))
    curves, scale_goals = scaling_section(w, scale, nproc)

    # ---- Conversion
    w("## Conversion alone")
    w("")
    w("| conversion | ns | ratio to reading the record's columns of the row once through the host |")
    w("|---|---|---|")
    row_floor = {k: ns_per_item(find(conversion, f"BM_RowReadFloor/23_{k}"))
                 for k in ("deal", "entrust")}
    for key, label in (("BM_TextToRecord/17_deal", "text -> DealRecord17"),
                       ("BM_TextToRecord/17_entrust", "text -> EntrustRecord17"),
                       ("BM_TextToRecord/23_deal", "text -> DealRecord23"),
                       ("BM_TextToRecord/23_entrust", "text -> EntrustRecord23"),
                       ("BM_RowToRecord/17_deal", "row -> DealRecord17"),
                       ("BM_RowToRecord/17_entrust", "row -> EntrustRecord17"),
                       ("BM_RowToRecord/23_deal", "row -> DealRecord23"),
                       ("BM_RowToRecord/23_entrust", "row -> EntrustRecord23"),
                       ("BM_RowReadFloor/23_deal", "reading each record column of the deal row once"),
                       ("BM_RowReadFloor/23_entrust", "reading each record column of the entrust row once"),
                       ("BM_RowToText/deal", "row -> deal report text"),
                       ("BM_RowToText/entrust", "row -> entrust report text")):
        ns = ns_per_item(find(conversion, key))
        vs = ""
        if not key.startswith("BM_TextToRecord"):
            vs = fmt(ratio(ns, row_floor["deal" if "deal" in key else "entrust"]))
        w(f"| {label} | {fmt(ns)} | {vs} |")
    w("")

    # ---- Log writer
    w("## Log writer")
    w("")
    w("Caller: one logging call within bursts of 1,000 from one thread, the writer thread "
      "working beside it. Lines: a burst of 20,000 lines until all are in the file. Same "
      "line bytes, same folder.")
    w("")
    velmora_call = ns_per_item(find(logw, "BM_Caller/velmora_writelog/"))
    spd_flush = ns_per_item(find(logw, "BM_Caller/spdlog_async_flush_each/"))
    spd_buf = ns_per_item(find(logw, "BM_Caller/spdlog_async_buffered/"))
    nofile = ns_per_item(find(logw, "BM_Caller/velmora_writelog_no_file/"))
    w("| writer | caller ns/call | **caller ratio to spdlog (flush each line)** (goal <= 2) | "
      "lines written/s |")
    w("|---|---|---|---|")
    for key, label, ns in (("velmora_writelog", "CLogInfo::WriteLog", velmora_call),
                           ("spdlog_async_flush_each", "spdlog async, flush each line", spd_flush),
                           ("spdlog_async_buffered", "spdlog async, buffered", spd_buf),
                           ("velmora_writelog_no_file", "CLogInfo::WriteLog, writer without a file",
                            nofile)):
        lines = rate(find(logw, f"BM_Lines/{key}/"))
        w(f"| {label} | {fmt(ns)} | **{fmt(ratio(ns, spd_flush))}** | {fmt(lines)} |")
    w("")

    # ---- Dispatcher
    w("## Dispatcher")
    w("")
    w("| tasks | tasks/s |")
    w("|---|---|")
    for key, label in (("BM_Sends/", "re-subscribe sent upstream and answered (no save)"),
                       ("BM_SavesNewPosition/", "position save, new position (file written and flushed)"),
                       ("BM_SavesSamePosition/", "position save, position already on file"),
                       ("BM_Mixed/", "one save (new position) and one re-subscribe per account")):
        w(f"| {label} | {fmt(rate(find(dispatcher, key)))} |")
    w("")

    # ---- The report path's targets
    before_dir = os.path.join(os.path.dirname(os.path.abspath(md_path)), "bench", "before")
    before = {}
    if os.path.isdir(before_dir):
        _, bpush = load(before_dir, "push")
        _, blog = load(before_dir, "log")
        bcg_path = os.path.join(before_dir, "callgrind.json")
        bcg = json.load(open(bcg_path)) if os.path.exists(bcg_path) else []
        before = push_figures(bpush, blog, bcg)
    targets_section(w, push_figures(push, logw, cg), before, scale_goals)

    memory_section(w, push)

    # ---- Goals
    push_ok = None
    if all(r is not None for r in push_ratios):
        push_ok = all(r <= 3 for r in push_ratios)
    log_ratio = ratio(velmora_call, spd_flush)
    w("## Goals")
    w("")
    w("| goal | figure | verdict |")
    w("|---|---|---|")
    w(f"| push path <= 3 x floor, every issue type | "
      f"{', '.join(fmt(r) for r in push_ratios)} | {verdict(push_ok)} |")
    r100k = ratio(cost[-1], cost[0]) if len(cost) == 5 else None
    w(f"| cost per report under reverse bursts grows no faster than log N | "
      f"N = 100,000 costs {fmt(r100k)} x N = 10 (log bound {fmt(math.log2(1e5) / math.log2(10))}) "
      f"| {verdict(growth_ok)} |")
    for goal in scale_goals:
        w(goal)
    w(f"| WriteLog <= 2 x spdlog's asynchronous call | {fmt(log_ratio)} | "
      f"{verdict(None if log_ratio is None else log_ratio <= 2)} |")
    w("")

    # ---- Plots
    os.makedirs(plot_dir, exist_ok=True)
    rel = os.path.relpath(plot_dir, os.path.dirname(md_path))
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
        fig, (a, b) = plt.subplots(1, 2, figsize=(11, 4.2))
        threads = [1, 2, 4, 8]
        for label, rates in curves.items():
            if rates[0]:
                a.plot(threads, [r / rates[0] if r else float("nan") for r in rates], marker="o",
                       label=label)
        a.plot(threads, threads, "k:", label="ideal")
        a.axhline(4, color="grey", lw=0.8, ls="--")
        a.set_xlabel("host threads (distinct accounts)")
        a.set_ylabel("throughput / one thread")
        a.set_xticks(threads)
        a.set_title("Throughput against threads")
        a.legend(fontsize=8)
        if cost:
            b.semilogx(depth, [c / 1000 for c in cost], marker="o", label="measured")
            b.semilogx(depth, [cost[0] / 1000 * math.log2(n) / math.log2(10) for n in depth], "k:",
                       label="log N bound from N = 10")
            b.set_ylim(bottom=0)
        b.set_xlabel("reverse-order burst N")
        b.set_ylabel("us per report")
        b.set_title("Cost per report against reorder depth")
        b.legend(fontsize=8)
        fig.tight_layout()
        fig.savefig(os.path.join(plot_dir, "scale_and_reorder.png"), dpi=110)
        w(f"![throughput against threads; cost per report against reorder depth]"
          f"({rel}/scale_and_reorder.png)")
        w("")
        w(f"Plot: `{os.path.join(rel, 'scale_and_reorder.png')}`.")
    except ImportError:
        w("(No plot: matplotlib is missing; run with Debian's /usr/bin/python3.)")
    w("")
    notes = os.path.join(os.path.dirname(os.path.abspath(__file__)), "benchmarks_notes.md")
    if os.path.exists(notes):
        w(open(notes).read().rstrip())
        w("")
    with open(md_path, "w") as f:
        f.write("\n".join(out))
    print(f"wrote {md_path}")


def main():
    if len(sys.argv) == 5 and sys.argv[1] == "callgrind":
        callgrind(sys.argv[2], int(sys.argv[3]), sys.argv[4])
    elif len(sys.argv) == 5 and sys.argv[1] == "markdown":
        markdown(sys.argv[2], sys.argv[3], sys.argv[4])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
