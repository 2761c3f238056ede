"""Holds the tables of the R package, of the Python package and of the
command line's JSON and null files to one another, cell by cell.

    compare.py DIR

DIR holds r/<case>.json and python/<case>.json (written by dump_tables.R and
dump_tables.py) and cli/<case>.json, cli/<case>.null (the command line's
--json and --null files of the same run; the null file only where the case
keeps the permuted F values). The two packages' tables must be identical;
every value the JSON file holds must be the tables' (a non-finite number,
null in JSON, must be non-finite there); the null file must be the null
table. Exits 1 on the first case that differs, naming the table, row and
column.
"""
import json
import math
import os
import sys


class Differ(Exception):
    pass


def canonical(value):
    """A number of the JSON or null file as the dumps write it."""
    if isinstance(value, float) and not math.isfinite(value):
        return "NaN" if math.isnan(value) else ("Inf" if value > 0 else "-Inf")
    return value


def cell(tables, table, row, column):
    if table not in tables:
        raise Differ("no table %s" % table)
    t = tables[table]
    rows = t["rows"]
    index = row if isinstance(row, int) else rows.index(row) if rows and row in rows else None
    if index is None:
        raise Differ("%s has no row %r" % (table, row))
    if column not in t["columns"]:
        raise Differ("%s has no column %s" % (table, column))
    return t["columns"][column][index]


def expect(tables, table, row, column, value):
    got = cell(tables, table, row, column)
    if value is None:
        # JSON writes a non-finite number, and a value there is not, as null.
        ok = got in ("NaN", "Inf", "-Inf", None)
    elif isinstance(value, bool) or not isinstance(value, (int, float)):
        ok = got == value
    else:
        ok = got == value and isinstance(got, (int, float)) and not isinstance(got, bool)
    if not ok:
        raise Differ("%s[%r, %s]: JSON %r, tables %r" % (table, row, column, value, got))


def check_json(doc, tables):
    levels = doc["factors"]
    for a, counts in enumerate(doc["sample_sizes"]):
        for b, count in enumerate(counts):
            expect(tables, "sample_sizes", levels["XA"]["levels"][a],
                   levels["XB"]["levels"][b], count)
    renamed = {"ss": "seq_ss", "r2": "r2_seq"}
    for row, values in doc["anova"].items():
        for key, value in values.items():
            expect(tables, "anova", row, renamed.get(key, key), value)
    for t, test in enumerate(doc["tests"]):
        for f, factor in enumerate(("XA", "XB")):
            row = 2 * t + f
            expect(tables, "tests", row, "type", test["type"])
            expect(tables, "tests", row, "permuted", test["permuted"])
            expect(tables, "tests", row, "factor", factor)
            for key, value in test[factor].items():
                expect(tables, "tests", row, key, value)
    for key, value in doc["design"].items():
        expect(tables, "design", 0, key, value)
    if "interaction" in doc:
        for row, values in doc["interaction"].items():
            if row == "tests":
                for tested, test in values.items():
                    for key, value in test.items():
                        if key != "permuted":
                            expect(tables, "interaction", tested, key, value)
                continue
            for key, value in values.items():
                expect(tables, "interaction", row, renamed.get(key, key), value)
    if "effects" in doc:
        for row, values in doc["effects"].items():
            if row == "phi_st":
                expect(tables, "effects", values["factor"], "phi_st", values["phi_st"])
                continue
            for key, value in values.items():
                expect(tables, "effects", row, key, value)
    if "amova" in doc:
        amova = doc["amova"]
        for row, values in amova["table"].items():
            for key, value in values.items():
                expect(tables, "amova", row, key, value)
        for key, value in amova["coefficients"].items():
            expect(tables, "amova_coefficients", 0, key, value)
        for row, values in amova["phi"].items():
            for key, value in values.items():
                expect(tables, "amova_tests", row, key, value)
        for k, pair in enumerate(amova.get("pairs", [])):
            for side, number in (("first", "1"), ("second", "2")):
                expect(tables, "amova_pairs", k, "group" + number, pair[side][0])
                expect(tables, "amova_pairs", k, "population" + number, pair[side][1])
            for key, value in pair.items():
                if key not in ("first", "second"):
                    expect(tables, "amova_pairs", k, key, value)
    if "dispersion" in doc:
        row = 0
        for grouping in doc["dispersion"]["groupings"]:
            for group in grouping["groups"]:
                expect(tables, "dispersion", row, "grouping", grouping["grouping"])
                for key, value in group.items():
                    expect(tables, "dispersion", row, key, value)
                row += 1
            name = grouping["grouping"]
            expect(tables, "dispersion_tests", name, "df_groups", grouping["df"][0])
            expect(tables, "dispersion_tests", name, "df_residual", grouping["df"][1])
            for key, value in grouping.items():
                if key not in ("grouping", "groups", "df"):
                    expect(tables, "dispersion_tests", name, key, value)
        for name, values in doc["dispersion"]["distances"].items():
            for k, value in enumerate(values):
                expect(tables, "dispersion_distances", k, "to_" + name, value)
    for k, pair in enumerate(doc.get("pairwise", [])):
        expect(tables, "pairwise", k, "level1", pair["levels"][0])
        expect(tables, "pairwise", k, "level2", pair["levels"][1])
        for key, value in pair.items():
            if key == "interaction":
                for inner, v in value.items():
                    expect(tables, "pairwise", k, inner + "_int", v)
            elif key not in ("levels", "reason"):
                expect(tables, "pairwise", k, key, value)
    if "scan" in doc:
        for name in ("windows", "window_maxima"):
            for column, values in doc["scan"][name].items():
                for k, value in enumerate(values):
                    expect(tables, name, k, column, value)
    for name in ("interaction", "pairwise", "effects", "amova", "dispersion"):
        if (name in doc) != (name in tables):
            raise Differ("table %s: in the JSON %s, in the tables %s" % (
                name, name in doc, name in tables))


def check_file(path, tables, name):
    """A tab-separated file (the null file, the windows file) holds the table
    of that name: its header the columns, every cell read back exactly."""
    with open(path, encoding="utf-8") as f:
        header = f.readline().rstrip("\n").split("\t")
        rows = [line.rstrip("\n").split("\t") for line in f]
    table = tables.get(name)
    if table is None or list(table["columns"]) != header:
        raise Differ("%s table's columns differ from the file's %s" % (name, header))
    words = {"NaN": "NaN", "Inf": "Inf", "-Inf": "-Inf", "NA": None}
    for k, row in enumerate(rows):
        for column, text in zip(header, row):
            kept = table["columns"][column][k]
            if text in words:
                value = words[text]
            elif isinstance(kept, str) and column == "contig":
                value = text
            else:
                value = int(text) if isinstance(kept, int) else float(text)
            if canonical(value) != kept:
                raise Differ("%s[%d, %s]: file %s, table %r" % (name, k, column, text, kept))


def main(folder):
    cases = sorted(n[:-5] for n in os.listdir(os.path.join(folder, "cli")) if n.endswith(".json"))
    for case in cases:
        def load(part):
            with open(os.path.join(folder, part, case + ".json"), encoding="utf-8") as f:
                return json.load(f)
        # R analyses data frames alone, which carry no samples: a case of
        # a file's own structure (haplotypes in individuals) has no R part.
        has_r = os.path.exists(os.path.join(folder, "r", case + ".json"))
        r, py, doc = load("r") if has_r else None, load("python"), load("cli")
        try:
            if has_r and r != py:
                differing = [t for t in set(r) | set(py) if r.get(t) != py.get(t)]
                raise Differ("R and Python differ in %s" % ", ".join(sorted(differing)))
            check_json(doc, py)
            null = os.path.join(folder, "cli", case + ".null")
            if os.path.exists(null):
                check_file(null, py, "null")
            windows = os.path.join(folder, "cli", case + ".windows")
            if os.path.exists(windows):
                check_file(windows, py, "windows")
        except Differ as difference:
            print("FAIL %s: %s" % (case, difference))
            return 1
        print("%s: %d tables agree%s" % (case, len(py), "" if has_r else " (command line and Python)"))
    return 0 if cases else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
