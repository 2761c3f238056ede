"""The package against the command line: the same numbers, bit for bit."""
import contextlib
import importlib.metadata
import json
import os
import re
import shutil
import signal
import subprocess
import threading

import numpy as np
import pandas as pd
import pytest

import tevrol

REPOSITORY = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
EXAMPLES = os.path.join(REPOSITORY, "examples")
CLI = os.environ.get("TEVROL_CLI", os.path.join(REPOSITORY, "build", "tevrol"))
# Skipped without the program, unless TEVROL_CLI names it (as in CI).
needs_cli = pytest.mark.skipif(not os.access(CLI, os.X_OK) and "TEVROL_CLI" not in os.environ,
                               reason="no command line at " + CLI)


def example(name):
    return os.path.join(EXAMPLES, name)


def cli_json(tmp_path, *arguments):
    out = tmp_path / "cli.json"
    subprocess.run([CLI, "--json", str(out), *map(str, arguments)], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return json.loads(out.read_text())


def without_file(doc):
    return {k: v for k, v in doc.items() if k != "file"}


def random_codes(rows, loci, seed, dtype=np.int8):
    rng = np.random.default_rng(seed)
    codes = rng.integers(0, 3, size=(rows, loci)).astype(dtype)
    codes[rng.random((rows, loci)) < 0.05] = -1
    codes[0, 1] = -9
    xa = [("a", "b", "c")[k % 3] for k in range(rows)]
    xb = [("x", "y")[(k // 3) % 2] for k in range(rows)]
    return xa, xb, codes


@needs_cli
@pytest.mark.parametrize("name, nperm, seed, options", [
    ("demo.txt", 100, -1, {}),
    ("regions.txt", 1000, -7, {}),
    ("alignment.fasta", 1000, -3, {"samples": example("samples.tsv")}),
    ("variants.vcf", 999, -2, {"samples": example("variant_samples.tsv")}),
])
def test_results_are_the_command_lines_json(tmp_path, name, nperm, seed, options):
    arguments = ["--samples", options["samples"]] if options else []
    expected = cli_json(tmp_path, *arguments, example(name), nperm, seed)
    with pytest.warns(UserWarning) if options else contextlib.nullcontext():
        from_file = tevrol.run(example(name), nperm=nperm, seed=seed, keep_null=True, **options)
    assert json.loads(json.dumps(from_file.to_dict())) == expected
    # Through a DataFrame: the same analysis, only what was read differs (an
    # alignment's loci are its sites, a frame's its variable sites).
    with pytest.warns(UserWarning) if options else contextlib.nullcontext():
        frame = tevrol.read(example(name), **options)
    from_frame = tevrol.run(frame, nperm=nperm, seed=seed, threads=1)
    for key in ("individuals", "factors", "sample_sizes", "anova", "tests"):
        assert from_frame.to_dict()[key] == expected[key]
    assert from_frame.loci == (frame.shape[1] - 2 if options else expected["loci"])
    assert from_frame.report == from_file.report
    assert from_frame.levels["XA"] == expected["factors"]["XA"]["levels"]
    assert from_frame.anova.loc["XA", "F"] == expected["anova"]["XA"]["F"]
    assert list(from_frame.tests["p"]) == [t[f]["p"] for t in expected["tests"] for f in ("XA", "XB")]
    null = tmp_path / "null.tsv"
    subprocess.run([CLI, "--null", str(null), *arguments, example(name), str(nperm), str(seed)],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    pd.testing.assert_frame_equal(from_file.null, pd.read_csv(null, sep="\t"), check_dtype=False)


@needs_cli
def test_run_codes_is_the_table_of_its_codes(tmp_path):
    xa, xb, codes = random_codes(60, 40, 1)
    table = tmp_path / "codes.txt"
    frame = pd.DataFrame(codes, columns=["L%d" % (k + 1) for k in range(codes.shape[1])])
    frame.insert(0, "XB", xb)
    frame.insert(0, "XA", xa)
    frame.to_csv(table, sep="\t", index=False)
    expected = without_file(cli_json(tmp_path, "--missing", "-1,-9", table, 200, -5))

    def same(result):
        assert without_file(result.to_dict()) == expected

    same(tevrol.run_codes(xa, xb, codes, nperm=200, seed=-5))
    same(tevrol.run_codes(xa, xb, np.ascontiguousarray(codes.T), sites_first=True, nperm=200, seed=-5))
    # Non-contiguous views of wider types.
    wide = np.zeros((codes.shape[0], 2 * codes.shape[1]), dtype=np.int64)
    wide[:, ::2] = codes
    same(tevrol.run_codes(xa, xb, wide[:, ::2], nperm=200, seed=-5))
    same(tevrol.run_codes(pd.Series(xa, name="XA"), np.array(xb), codes.astype(np.int16).T,
                          sites_first=True, nperm=200, seed=-5))
    # Integer columns of a DataFrame are the texts of their numbers.
    same(tevrol.run(frame, nperm=200, seed=-5, missing=["-1", "-9"]))


def test_codes_of_any_byte_order_and_integer_type_are_read_by_value():
    xa, xb, codes = random_codes(30, 8, 3)
    codes = codes.astype(np.int32)
    codes[0, 0] = 255  # -256 or 65280 when read in the wrong byte order

    def anova(matrix):
        return tevrol.run_codes(xa, xb, matrix, nperm=100, seed=-1).to_dict()["anova"]

    expected = anova(codes)
    for dtype in (">i2", ">i4", ">i8"):
        assert anova(codes.astype(dtype)) == expected, dtype
    present = np.where(codes < 0, 0, codes)
    expected = anova(present)
    for dtype in (">u2", "u8"):
        assert anova(present.astype(dtype)) == expected, dtype
    with pytest.raises(tevrol.Error, match="beyond the largest int64"):
        tevrol.run_codes(xa, xb, np.full((30, 2), 2**63, np.uint64))


def test_missing_values():
    xa, xb, codes = random_codes(30, 12, 2)
    texts = pd.DataFrame(codes.astype(str)).replace({"-1": None, "-9": None})
    texts.insert(0, "XB", xb)
    texts.insert(0, "XA", xa)
    # Missing cells of every kind are missing values, with or without more
    # texts named missing.
    texts[1] = texts[1].astype("string")
    texts[2] = texts[2].where(texts[2].notna(), np.nan)
    from_none = tevrol.run(texts, nperm=100, seed=-1)
    from_codes = tevrol.run_codes(xa, xb, codes, nperm=100, seed=-1)
    for key in ("anova", "tests"):
        assert from_none.to_dict()[key] == from_codes.to_dict()[key]
    named = tevrol.run(texts.replace({"2": "?"}), nperm=100, seed=-1, missing=["?"])
    assert named.to_dict()["anova"] != from_none.to_dict()["anova"]
    assert named.to_dict()["input"]["missing"]["texts"] == ["?"]
    # Loci over the limit are left out, as by the command line.
    codes[:20, 3] = -1
    limited = tevrol.run_codes(xa, xb, codes, nperm=100, seed=-1, max_missing=0.5)
    assert limited.to_dict()["input"]["left_out"]["too_many_missing"] == 1


def test_errors_carry_the_cores_messages_and_keys(tmp_path):
    frame = tevrol.read(example("demo.txt"))
    cases = [
        (lambda: tevrol.run(frame, nperm=99), "Must have at least 100 permutations", None),
        (lambda: tevrol.run(frame, nperm=2**80), "permutations", None),
        (lambda: tevrol.run(frame, nperm=-10**400), "permutations", None),
        (lambda: tevrol.run(frame, seed=3), "Random must be seeded with a negative integer", None),
        (lambda: tevrol.run(frame, threads=0), "^threads must be a whole number from 1 to 256$",
         "threads"),
        (lambda: tevrol.run(frame, threads=2.5), "^threads must be", "threads"),
        (lambda: tevrol.run(frame, max_missing="all"), "^max_missing must be", "max_missing"),
        (lambda: tevrol.run(frame, keep_null=1), "^keep_null must be true or false", "keep_null"),
        (lambda: tevrol.run(frame, interaction="yes"), "^interaction must be true or false",
         "interaction"),
        (lambda: tevrol.run(frame, samples="sheet.tsv"), "for a file, not a data frame", None),
        (lambda: tevrol.read(str(tmp_path / "absent.txt")), "absent.txt", None),
        (lambda: tevrol.read(example("demo.txt"), max_missing=2), "^max_missing must", "max_missing"),
        (lambda: tevrol.run(frame.assign(L1=[1.0] * 6)), "Column 'L1' holds floating-point", None),
        (lambda: tevrol.run(frame.assign(pop=[None] + ["p"] * 5)),
         "Column 'pop' has a missing value \\(row 1\\)", None),
        (lambda: tevrol.run_codes([None] * 6, ["x"] * 6, np.zeros((6, 2), np.int8)),
         "Column 'XA' has a missing value \\(row 1\\)", None),
        (lambda: tevrol.run(frame.iloc[:, :2]), "at least three columns", None),
        (lambda: tevrol.run_codes(["a"] * 6, ["x"] * 6, np.zeros((6, 2), np.float64)), "int8, int16",
         None),
        (lambda: tevrol.run_codes(["a"] * 5, ["x"] * 5, np.zeros((6, 2), np.int8)),
         "one row per individual", None),
        (lambda: tevrol.run(frame.assign(L1=[1, None, 2, 1, 2, 1])), "nullable Int64", None),
        (lambda: tevrol.run_codes(["a"] * 6, ["x"] * 6, np.zeros((6, 0), np.int8)),
         "a column per locus", None),
        (lambda: tevrol.run_codes(["a"], ["x"], np.array(1)), "must be a 2-D array", None),
    ]
    for call, message, key in cases:
        with pytest.raises(tevrol.Error, match=message) as raised:
            call()
        assert raised.value.key == key, message
    assert issubclass(tevrol.Error, ValueError)
    # A setting without an argument of its own is taken by its key.
    nested = tevrol.run(frame, nperm=100, seed=-1, nested=True)
    assert list(nested.amova_tests.index) == ["Phi_CT", "Phi_SC", "Phi_ST"]
    with pytest.raises(tevrol.Error, match="^Unknown setting nesting$"):
        tevrol.run(frame, nperm=100, nesting=True)
    # numpy's scalars are values of their kind; a huge seed is clamped.
    result = tevrol.run(frame, nperm=np.int16(100), seed=-2**80, threads=np.int64(1),
                        max_missing=np.float32(1), keep_null=np.bool_(True))
    assert (result.nperm, result.seed, len(result.null)) == (100, -2**31, 300)


def test_ctrl_c_stops_a_run():
    xa, xb, codes = random_codes(3000, 3000, 3)
    timer = threading.Timer(0.5, os.kill, (os.getpid(), signal.SIGINT))
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            tevrol.run_codes(xa, xb, codes, nperm=100000, seed=-1)
    finally:
        timer.cancel()


def test_version_is_the_programs():
    with open(os.path.join(REPOSITORY, "CMakeLists.txt"), encoding="utf-8") as f:
        version = re.search(r"project\(tevrol VERSION ([0-9.]+)", f.read()).group(1)
    assert tevrol.__version__ == version
    assert importlib.metadata.version("tevrol") == version
    assert importlib.metadata.metadata("tevrol")["License"] == "MIT"
    assert tevrol.run(example("demo.txt"), nperm=100).to_dict()["version"] == version


def test_every_kind_of_column_gives_the_same_table(tmp_path):
    xa, xb, codes = random_codes(40, 6, 4)
    texts = pd.DataFrame(np.where(codes < 0, "?", codes.astype(str)))
    texts.insert(0, "XB", xb)
    texts.insert(0, "XA", xa)
    expected = tevrol.run(texts, nperm=100, seed=-2, missing=["?"]).to_dict()
    # Categories in another order, one unused: levels still come in order of
    # first appearance.
    kinds = texts.astype("category")
    kinds["XA"] = kinds["XA"].cat.set_categories(["c", "unused", "b", "a"])
    # 1 and "1" are one text.
    kinds[1] = kinds[1].astype(object).where((kinds[1] != "1") | (np.arange(40) % 2 == 0), 1)
    assert {1, "1"} <= set(kinds[1])
    assert tevrol.run(kinds, nperm=100, seed=-2, missing=["?"]).to_dict() == expected
    # Codes far from zero and below -128 take the slower path.
    far = codes.astype(np.int64) * 1000 + 7
    far[codes < 0] = -1000
    far_result = tevrol.run_codes(xa, xb, far, nperm=100, seed=-2).to_dict()
    assert far_result["anova"] == expected["anova"]
    assert far_result["input"]["missing"]["texts"] == ["-1000"]
    # Texts that are not UTF-8 come back as the same bytes.
    path = tmp_path / "latin1.txt"
    path.write_bytes(b"pop\tperiod\tL1\nZ\xfcrich\tx\t1\nBern\tx\t2\nZ\xfcrich\ty\t1\nBern\ty\t2\n")
    result = tevrol.run(tevrol.read(str(path)), nperm=100, seed=-1)
    assert result.levels["XA"][0].encode("utf-8", "surrogateescape") == b"Z\xfcrich"


@needs_cli
def test_blocks_after_the_p_values_are_the_command_lines(tmp_path):
    expected = cli_json(tmp_path, "--interaction", "--effects", "--pairwise", example("regions.txt"),
                        999, -1)
    x = tevrol.run(example("regions.txt"), nperm=999, seed=-1, interaction=True, effects=True,
                   pairwise=True)
    assert json.loads(json.dumps(x.to_dict())) == expected
    assert x.interaction.loc["XA:XB", "F"] == expected["interaction"]["XA:XB"]["F"]
    assert x.interaction.loc["XB", "p"] == expected["interaction"]["tests"]["XB"]["p"]
    for row in ("XA", "XB", "XA:XB"):
        assert x.effects.loc[row, "omega2"] == expected["effects"][row]["omega2"]
    assert list(x.pairwise["p_holm"]) == [pair["p_holm"] for pair in expected["pairwise"]]
    assert list(x.pairwise["F_int"]) == [pair["interaction"]["F"] for pair in expected["pairwise"]]
    assert list(x.pairwise["level2"]) == [pair["levels"][1] for pair in expected["pairwise"]]
    # Cells the report leaves blank are absent, in a column of any type.
    residual = x.interaction.loc["Residual"]
    assert residual["type"] is pd.NA and residual["bound"] is pd.NA and np.isnan(residual["p"])
    assert x.interaction.loc["XA:XB", "extreme"] == expected["interaction"]["tests"]["XA:XB"]["extreme"]
    assert x.interaction.loc["Residual", "r2_seq"] == expected["interaction"]["Residual"]["r2"]
    assert "Pairwise comparisons" in str(x)
    plain = tevrol.run(example("regions.txt"), nperm=999, seed=-1)
    assert plain.interaction is None and plain.pairwise is None
    assert str(x).startswith(str(plain))


def test_dispersion_plots_and_equals_the_command_lines(tmp_path):
    plt = pytest.importorskip("matplotlib.pyplot")
    x = tevrol.run(example("regions.txt"), nperm=200, seed=-1, dispersion=True)
    assert list(x.dispersion_tests.index) == ["XA", "XB", "cells"]
    doc = x.to_dict()["dispersion"]
    assert list(x.dispersion_distances["to_XA"]) == doc["distances"]["XA"]
    axes = x.plot_dispersion()
    assert len(axes) == 3 and axes[0].get_title() == "XA (region)"
    plt.close("all")
    with pytest.raises(tevrol.Error, match="dispersion=True"):
        tevrol.run(example("demo.txt"), nperm=100, seed=-1).plot_dispersion()


@pytest.fixture(scope="module")
def indexed_vcf(tmp_path_factory):
    """The VCF example compressed and indexed (bgzip and tabix, Debian's tabix)."""
    if not all(shutil.which(tool) for tool in ("bgzip", "tabix")):
        pytest.skip("bgzip and tabix are needed (Debian's tabix)")
    folder = tmp_path_factory.mktemp("scan")
    path = folder / "variants.vcf.gz"
    with open(path, "wb") as out:
        subprocess.run(["bgzip", "-c", example("variants.vcf")], stdout=out, check=True)
    subprocess.run(["tabix", "-p", "vcf", str(path)], check=True)
    return path


SCAN = dict(window=20000, step=10000, nperm=199, seed=-3, samples=example("variant_samples.tsv"))


def assert_same_scan(a, b):
    pd.testing.assert_frame_equal(pd.DataFrame(a).reset_index(drop=True),
                                  pd.DataFrame(b).reset_index(drop=True), check_exact=True)
    pd.testing.assert_frame_equal(a.maxima, b.maxima, check_exact=True)


def cli_parts(tmp_path, indexed_vcf, window, step, parts):
    """The command line's parts of a scan, as a workflow manager would run
    them, each reading its windows' records through the index."""
    files = []
    for k, (region, starts) in enumerate(parts):
        out = tmp_path / ("part%d.json" % k)
        subprocess.run([CLI, "--samples", SCAN["samples"], "--window", str(window), "--step",
                        str(step), "--region", region,
                        *(["--window-starts", starts] if starts else []),
                        "--json", str(out), str(indexed_vcf), "199", "-3"],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        files.append(str(out))
    return files


@needs_cli
def test_scans_split_into_parts_merge_into_the_whole(tmp_path, indexed_vcf):
    whole = tevrol.scan(indexed_vcf, **SCAN)
    assert list(whole.columns[:3]) == ["contig", "start", "end"]
    parts = cli_parts(tmp_path, indexed_vcf, 20000, 10000, [
        ("1:1-1009999", "1,1000000"), ("1:1000001-2009999", "1000001,2000000"), ("2", None)])
    assert_same_scan(tevrol.merge_scans(parts), whole)
    # A part of windows without records (a gap of contig 1 from 490,607 to
    # 504,213) lays out none: the merge puts them back.
    whole = tevrol.scan(indexed_vcf, **dict(SCAN, window=2000, step=2000))
    parts = cli_parts(tmp_path, indexed_vcf, 2000, 2000, [
        ("1:1-491999", "1,490001"), ("1:492001-503999", "492001,502001"),
        ("1:504001-2000000", "504001,1998001"), ("2", None)])
    assert_same_scan(tevrol.merge_scans(parts), whole)
    with pytest.raises(tevrol.Error, match="Scan part 2 does not belong with the first: another seed"):
        tevrol.merge_scans([whole, tevrol.scan(indexed_vcf, **dict(SCAN, seed=-4))])
    plt = pytest.importorskip("matplotlib.pyplot")
    axes = whole.plot_windows()
    assert [t.get_text() for t in axes.get_xticklabels()] == ["1", "2"]
    plt.close("all")


@needs_cli
def test_merging_keeps_infinite_statistics_and_refuses_damaged_parts(tmp_path):
    # Loci L0 and L1 follow the levels of XA: the first window's F is
    # infinite, and with it the largest F of every permutation of type 1.
    rng = np.random.default_rng(3)
    rows = ["A\tB\t" + "\t".join("L%d" % k for k in range(10))]
    for i in range(24):
        a, b = i % 2, i // 2 % 3
        loci = ["XY"[a], "PQ"[a]] + list(rng.choice(list("ACGT"), 8))
        rows.append("a%d\tb%d\t%s" % (a, b, "\t".join(loci)))
    table = tmp_path / "separated.txt"
    table.write_text("\n".join(rows) + "\n")
    whole = tevrol.scan(table, window=2, nperm=100, seed=-1)
    assert whole["F_XA"].iloc[0] == np.inf and (whole["p_XA_1_adj"] == 1).all()
    parts = []
    for k, starts in enumerate(["1,3", "5,9"]):
        out = tmp_path / ("part%d.json" % k)
        subprocess.run([CLI, "--window", "2", "--window-starts", starts, "--json", str(out),
                        str(table), "100", "-1"], check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        parts.append(json.loads(out.read_text()))
    assert_same_scan(tevrol.merge_scans([json.dumps(p) for p in parts]), whole)
    # Parts a merge cannot use are refused, not read.
    def damaged(change):
        first = json.loads(json.dumps(parts[0]))
        change(first["scan"])
        return [json.dumps(first), json.dumps(parts[1])]
    for change in (lambda scan: scan["windows"].pop("sites_read"),
                   lambda scan: scan["windows"]["F_XA"].pop(),
                   lambda scan: scan["windows"].__setitem__("start", ["1", "3"]),
                   lambda scan: scan["window_maxima"].pop("type"),
                   lambda scan: scan.__setitem__("step", 0)):
        with pytest.raises(tevrol.Error, match="Scan part 1 is not the JSON document of a scan"):
            tevrol.merge_scans(damaged(change))


def test_dask_scan_equals_the_single_process(indexed_vcf):
    distributed = pytest.importorskip("distributed")
    whole = tevrol.scan(indexed_vcf, nested=True, **SCAN)
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  host="127.0.0.1", dashboard_address=None) as cluster:
        with distributed.Client(cluster) as client:
            for chunk_windows in (None, 7):
                merged = tevrol.scan(indexed_vcf, nested=True, client=client,
                                     chunk_windows=chunk_windows, **SCAN)
                assert_same_scan(merged, whole)
