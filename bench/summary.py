"""Shared by the summaries of the benchmark scripts: the medians of a case and
the rows of the table of targets."""
import glob
import json
import statistics


class Targets:
    def __init__(self, results):
        self.results = results
        self.rows = []
        self.met_all = True

    def times(self, case):
        """Each command's times over the rounds kept for a case, in order."""
        times = {}
        for path in sorted(glob.glob(f"{self.results}/{case}.*.json")):
            with open(path) as f:
                for r in json.load(f)["results"]:
                    times.setdefault(r["command"], []).extend(r["times"])
        return times

    def medians(self, case):
        """Each command's median time over the rounds kept for a case."""
        return {k: statistics.median(v) for k, v in self.times(case).items()}

    def add(self, cells, met):
        """A row of the given cells and whether its target is met."""
        self.met_all &= met
        self.rows.append("| " + " | ".join(cells) + f" | {'yes' if met else 'NO'} |")

    def info(self, cells):
        """A row of the given cells that sets no target (its last two empty)."""
        self.rows.append("| " + " | ".join(cells) + " | | |")

    def ratio(self, case, base, limit):
        """The medians of a case, ours over base, and whether that is within limit."""
        m = self.medians(case)
        ratio = m["ours"] / m[base]
        return m, ratio, ratio <= limit
