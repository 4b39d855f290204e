#!/usr/bin/env python3
"""Writes the hand-made seeds of fuzz/corpus/ (run from anywhere; rewrites them).

Send and Receive seeds follow the choices FuzzInput reads front to back
(fuzz_support.h and the targets); the unpacker's are the host's set encoding.
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
NAMES = ["fund_account", "branch_no", "password", "position_str", "noreport_flag", "plus_send",
         "LY", "QH", "error_no", "error_info", "entrust_status", "position", "entrust_no"]
TYPES = {"I": 0, "S": 1, "C": 2, "R": 3}


def b(*values):
    return bytes(values)


def i32(v):
    return struct.pack("<i", v)


def text(s):
    s = s.encode("latin-1") if isinstance(s, str) else s
    if len(s) < 255:
        return b(len(s)) + s
    return b(255) + struct.pack("<H", len(s)) + s


def cell(v):
    if v is None:
        return b(0)
    if isinstance(v, int):
        return b(1) + i32(v)
    return b(2) + text(v)


def fuzz_set(columns, rows):
    """columns: [(name, type)]; rows: lists of cells (int, str or None)."""
    out = b(len(columns))
    for name, kind in columns:
        out += b(NAMES.index(name)) + b(TYPES[kind])
    out += b(len(rows))
    for row in rows:
        for v in row:
            out += cell(v)
    return out


def position(seq):
    return "20261222%010d" % seq


def write(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data.encode("latin-1") if isinstance(data, str) else data)


# ---- send: function, issue type, tag 11, routing items, body
SUB_COLS = [("fund_account", "S"), ("branch_no", "I"), ("password", "S"), ("position_str", "S"),
            ("noreport_flag", "C")]


def send(fn_pick, issue_pick, routing, where, body):
    out = b(fn_pick, issue_pick) + i32(77) + b(len(routing))
    for item in routing:
        out += b(1) + text(item) if isinstance(item, str) else b(0) + i32(item)
    return out + b(where) + body


SET = b(0)  # body kind: a fuzzed set
write("send", "subscribe", send(0, 0, ["ROUTE", "", 5], 0, SET + fuzz_set(
    SUB_COLS, [["1001", 8, "secret-pw", "201509230000000001", "1"]])))
write("send", "subscribe_17_in_tag8", send(0, 1, [], 1, SET + fuzz_set(
    SUB_COLS, [["1002", 8, "secret-pw", "0", "0"]])))
write("send", "unsubscribe", send(4, 0, [], 0, SET + fuzz_set(
    [("fund_account", "S"), ("branch_no", "I")], [["1001", 8]])))
write("send", "missing_branch_no", send(0, 0, [], 0, SET + fuzz_set(
    [("fund_account", "S")], [["1001"]])))
write("send", "no_rows", send(0, 0, [], 0, SET + fuzz_set(SUB_COLS, [])))
write("send", "empty_account", send(0, 2, [], 0, SET + fuzz_set(
    SUB_COLS, [["", 8, "secret-pw", "0", "0"]])))
write("send", "bad_position", send(0, 0, [], 0, SET + fuzz_set(
    SUB_COLS, [["1003", 8, "secret-pw", "20261399000000000001", "0"]])))
write("send", "no_password", send(0, 0, [], 0, SET + fuzz_set(
    [("fund_account", "S"), ("branch_no", "I")], [["1004", 8]])))
write("send", "own_request", send(0, 2, [], 0, SET + fuzz_set(
    [("fund_account", "S"), ("branch_no", "I"), ("plus_send", "C")], [["1001", 8, "0"]])))
write("send", "garbage_body", send(0, 0, [], 0, b(3) + text("VRS1\x05\x00")))


# ---- receive: up to four messages, each a choice byte and its own choices
def deal_fields(entrust_no, report_id):
    f = [""] * 43
    f[0], f[4], f[11] = str(entrust_no), "IF2612", report_id
    return f


def push(kind, fields, account_pick, seq, status=None, where=0):
    out = b(0) + b(1) + kind.encode() + b(1, 1)  # push, 33101, LY, LY and QH present
    out += b(0) + b(len(fields)) + b"".join(text(f) for f in fields)
    out += b(account_pick) + b(1) + struct.pack("<H", seq - 1000)
    if kind != "B":
        out += status.encode()
    return out + b(1) + b(where)


def entrust_fields(entrust_no):
    f = [""] * 38
    f[0], f[3] = str(entrust_no), "IF2612"
    return f


write("receive", "deal_in_order_17", push("B", deal_fields(1, "R1"), 0, 1001))
write("receive", "entrust_hole_then_fill_23",
      push("0", entrust_fields(3), 1, 1003, "8") + push("0", entrust_fields(2), 1, 1002, "0"))
write("receive", "deal_raw_subscriber", push("B", deal_fields(4, "R4"), 2, 1001, where=1))
write("receive", "raw_text", b(0, 1) + b"B" + b(1, 1) + b(1) + text("1\x01" * 45) + b(0))


def query_answer(account_pick, timed, seq, kind, error=None):
    out = b(2) + b(1) + b(account_pick) + b(timed)
    out += b(0) if error is None else b(1) + i32(error) + b(1) + text("query failed")
    out += fuzz_set([("entrust_no", "I"), ("error_no", "I")], [[7, 0]])
    out += b(1) + b(account_pick) + b(1, 1) + struct.pack("<H", seq - 1000)
    out += b(1) + kind.encode() + b(1) + b"8"
    return out + b(0)


write("receive", "query_answer_records", query_answer(1, 0, 1002, "B"))
write("receive", "query_answer_text", query_answer(2, 0, 1001, "0"))
write("receive", "query_answer_error", query_answer(0, 1, 1001, "B", error=-1))
write("receive", "subscribe_answer",
      b(3) + b(1) + b(1) + b(3) + b(0) + fuzz_set([], []) + b(1) + b(1) + text(position(1500)) +
      fuzz_set([], []) + b(1) + b(3) + b(0, 0, 0))
write("receive", "activity_and_unknown",
      b(4) + b(1) + i32(0) + i32(0) + b(0) + fuzz_set([], []) +
      b(4) + b(0) + i32(777001) + i32(23) + i32(5) + b(0) + fuzz_set([("LY", "C")], [["B"]]))

# ---- configuration: velmora.ini contents
write("configuration", "all_keys", "query=30\nheart=90\nlog=1\ntimedquery=1\n")
write("configuration", "crlf_and_floors", "query=5\r\nheart=0\r\nlog=0\r\ntimedquery=0\r\n")
write("configuration", "lenient_values", "query= +25x\nheart=-3\ntimedquery=2\nlog=7")
write("configuration", "long_line_stops", "log=1\n" + "x" * 600 + "\ntimedquery=1\n")
write("configuration", "no_equals_and_nul", "query\nheart=7\x000\nquery=99999999999\n")

# ---- position: texts (a NUL ends them)
for name, t in [("dated", "201509230000000001"), ("zero", "0"), ("empty", ""),
                ("short", "2026122"), ("seventeen", "20261222000000001"),
                ("month_13", "20261301000000000001"), ("leap_day", "20240229000000000001"),
                ("not_leap", "21000229000000000001"), ("signed", "20261222-0000000005"),
                ("largest", "202612222147483647"), ("long", "2" * 130), ("blank", "20261222  17"),
                ("letters", "0abc")]:
    write("position", name, t)


# ---- unpacker: the host's set encoding (VRS1)
def enc_set(columns, rows, extra=b""):
    out = b"VRS1" + struct.pack("<I", len(columns))
    for name, kind in columns:
        n = name.encode()
        out += struct.pack("<I", len(n)) + n + kind.encode() + i32(255) + i32(4)
    out += struct.pack("<I", len(rows))
    for row in rows:
        for v in row:
            if v is None:
                out += b(0)
            elif isinstance(v, int):
                out += b(1) + i32(v)
            elif isinstance(v, bytes):
                out += b(3) + struct.pack("<I", len(v)) + v
            else:
                out += b(2) + struct.pack("<I", len(v)) + v.encode()
    return out + extra


write("unpacker", "subscribe_row", enc_set(
    [("fund_account", "S"), ("branch_no", "I"), ("noreport_flag", "C")], [["1001", 8, "1"]]))
write("unpacker", "two_rows_all_kinds", enc_set(
    [("a", "I"), ("b", "S"), ("c", "R"), ("a", "C")],
    [[1, "12.5", b"\x00\x01", None], [-7, "", b"", "x"]]))
write("unpacker", "no_columns", enc_set([], []))
write("unpacker", "no_rows", enc_set([("error_no", "I")], []))
write("unpacker", "trailing_byte", enc_set([("x", "S")], [["y"]], extra=b"\x00"))
write("unpacker", "truncated", enc_set([("fund_account", "S")], [["1001"]])[:-2])
