#!/usr/bin/env python3
"""Checks that `status --json` parses, has every field monitoring tools rely
on, and agrees with the text that `status` printed.

Usage: status_agrees.py <json file> <text file> <exit code of the text run>
Prints each pair as "<number> <state>" on success; exits 1 with the reason
otherwise. Both files are UTF-8.
"""
import json
import sys

WORDS = {"clean": "正常", "failures": "有失败", "never": "从未备份",
         "overdue": "过期未备份", "refused": "拒绝备份"}
FIELDS = ("source", "target", "state", "last_start", "examined", "copied",
          "bytes", "failures", "next_due")


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        status = json.load(f)
    with open(sys.argv[2], encoding="utf-8") as f:
        text = f.read().splitlines()
    exit_code = int(sys.argv[3])
    worst = 0 if status["pairs"] else 2
    for pair in status["pairs"]:
        missing = [k for k in FIELDS if k not in pair]
        if missing:
            sys.exit(f"pair {pair.get('number')}: no {missing}")
        state = pair["state"]
        if state not in WORDS:
            sys.exit(f"pair {pair['number']}: state {state!r}")
        head = f"第{pair['number']}对 {pair['source']}: {WORDS[state]}"
        line = next((l for l in text if l.startswith(head)), None)
        if line is None:
            sys.exit(f"no line starting {head!r} in the text")
        if pair["last_start"] is not None:
            counts = (f"检查{pair['examined']}个文件,复制{pair['copied']}个,"
                      f"共{pair['bytes']}字节,失败{pair['failures']}个")
            if counts not in line:
                sys.exit(f"pair {pair['number']}: {counts!r} not in {line!r}")
        worst = max(worst, {"clean": 0, "failures": 1}.get(state, 2))
        print(pair["number"], state)
    if worst != exit_code:
        sys.exit(f"exit code {exit_code}, but the pairs say {worst}")


main()
