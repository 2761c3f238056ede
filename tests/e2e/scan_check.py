"""Holds a genome scan to runs of its windows alone.

Each tested window of the scan's table must equal a run on the window's
sites alone with the same seed (F, and P from its count of extreme passes),
and each P value adjusted over the windows must equal the share of passes
whose largest F over those runs' null files was not below the window's F.
Untested windows (fewer than two loci) have no statistics. With --nested,
each window's Phi_SC and Phi_ST and their P values equal its run's too.

    scan_check.py TEVROL WORK KIND INPUT SIZE STEP NPERM [tevrol options...]

KIND says how a window's sites are cut out of INPUT: vcf (records by
CHROM and POS), fasta (alignment columns) or table (locus columns).
"""
import csv
import json
import math
import os
import subprocess
import sys

tevrol, work, kind, source, size, step, nperm = sys.argv[1:8]
options = sys.argv[8:]
size, step, nperm = int(size), int(step), int(nperm)
failures = []


def run(name, data, extra=()):
    out = os.path.join(work, name)
    args = [tevrol, *options, *extra, "--json", out + ".json", "--null", out + ".null",
            data, str(nperm), "-1"]
    done = subprocess.run(args, capture_output=True, text=True)
    if done.returncode != 0:
        sys.exit("FAIL: %s: status %d\n%s" % (" ".join(args), done.returncode, done.stdout))
    with open(out + ".json") as f:
        document = json.load(f)
    with open(out + ".null") as f:
        null = [row for row in csv.DictReader(f, delimiter="\t")]
    return document, null


def cut(window, to):
    """Writes the window's sites of the input alone to `to`."""
    lo, hi = int(window["start"]), int(window["end"])
    with open(source) as f, open(to, "w") as out:
        if kind == "vcf":
            for line in f:
                fields = line.split("\t", 2)
                if line.startswith("#") or (fields[0] == window["contig"] and
                                            lo <= int(fields[1]) <= hi):
                    out.write(line)
        elif kind == "table":
            for line in f:
                cells = line.rstrip("\n").split("\t")
                out.write("\t".join(cells[:2] + cells[2 + lo - 1:2 + hi]) + "\n")
        else:
            name, sequence = None, []
            for line in list(f) + [">"]:
                if line.startswith(">"):
                    if name is not None:
                        out.write(name + "".join(sequence)[lo - 1:hi] + "\n")
                    name, sequence = line, []
                else:
                    sequence.append(line.strip())


def table_p(test):
    return 1.0 / nperm if test["bound"] else test["extreme"] / nperm


scan_path = os.path.join(work, "scan.tsv")
args = [tevrol, *options, "--window", str(size), "--step", str(step), "--windows", scan_path,
        source, str(nperm), "-1"]
done = subprocess.run(args, capture_output=True, text=True)
if done.returncode != 0:
    sys.exit("FAIL: scan: status %d\n%s" % (done.returncode, done.stdout))
with open(scan_path) as f:
    windows = list(csv.DictReader(f, delimiter="\t"))

# The largest F over the windows' runs, per pass and factor.
largest = {}
observed = []
for k, window in enumerate(windows):
    if window["F_XA"] == "NA":
        if int(window["sites"]) >= 2:
            failures.append("window %d has %s sites and no statistics" % (k, window["sites"]))
        continue
    alone = os.path.join(work, "window%d.%s" % (k, kind))
    cut(window, alone)
    document, null = run("window%d" % k, alone)
    for f in ("XA", "XB"):
        if float(window["F_" + f]) != document["anova"][f]["F"]:
            failures.append("window %d: F_%s %s, alone %r" % (k, f, window["F_" + f],
                                                              document["anova"][f]["F"]))
        for t, test in enumerate(document["tests"]):
            if float(window["p_%s_%d" % (f, t)]) != table_p(test[f]):
                failures.append("window %d: p_%s_%d %s, alone %r" % (
                    k, f, t, window["p_%s_%d" % (f, t)], table_p(test[f])))
    if "--nested" in options:
        for phi in ("Phi_SC", "Phi_ST"):
            test = document["amova"]["phi"][phi]
            if (float(window[phi]) != test["phi"] or
                    float(window["p_" + phi]) != table_p(test)):
                failures.append("window %d: %s %s (P %s), alone %r (P %r)" % (
                    k, phi, window[phi], window["p_" + phi], test["phi"], table_p(test)))
    for row in null:
        key = (row["type"], row["permutation"])
        for f in ("XA", "XB"):
            value = float(row["F_" + f].replace("Inf", "inf"))
            if not math.isnan(value):
                largest[key + (f,)] = max(largest.get(key + (f,), -math.inf), value)
    observed.append((k, window))

tested = len(observed)
for k, window in observed:
    for f in ("XA", "XB"):
        for t in range(3):
            beaten = sum(1 for p in range(1, nperm + 1)
                         if float(window["F_" + f]) > largest.get((str(t), str(p), f), -math.inf))
            expected = 1.0 / nperm if beaten == nperm else (nperm - beaten) / nperm
            if float(window["p_%s_%d_adj" % (f, t)]) != expected:
                failures.append("window %d: p_%s_%d_adj %s, from the null files %r" % (
                    k, f, t, window["p_%s_%d_adj" % (f, t)], expected))

for failure in failures[:20]:
    print("FAIL: " + failure)
print("%s: %d windows, %d tested, %d failures" % (kind, len(windows), tested, len(failures)))
sys.exit(1 if failures or tested < 2 else 0)
