#!/usr/bin/env bash
# Genome scans: every window of a VCF (by position, overlapping windows), an
# alignment (by site) and a table (by locus column, windows with gaps
# between them) equals a run of its sites alone with the same seed, and its
# adjusted P values follow from those runs' null files (scan_check.py); the
# windows file's form; settings that do not go together. Needs Debian's
# python3.
#
#   scan_cases.sh TEVROL OUTDIR
set -u
tevrol=$1 outdir=$2
here=$(cd "$(dirname "$0")" && pwd)
. "$here/common.sh"
examples=$(cd "$here/../../examples" && pwd)
python=/usr/bin/python3
check() { # name args...
  local name=$1
  shift
  mkdir -p "$work/$name"
  "$python" "$here/scan_check.py" "$tevrol" "$work/$name" "$@" >"$outdir/$name.out" 2>&1 ||
    fail "$name: $(tail -n 3 "$outdir/$name.out")"
}
check vcf vcf "$examples/variants.vcf" 20000 10000 200 --samples "$examples/variant_samples.tsv"
# Windows that hold every site once are the parts of the run's engine.
check vcf_parts vcf "$examples/variants.vcf" 30000 30000 200 --samples "$examples/variant_samples.tsv"
check alignment fasta "$examples/alignment.fasta" 40 25 150 --samples "$examples/samples.tsv"
# A table with missing values and three single-state columns; step 3 > size
# 2 leaves every third column out of every window.
"$python" - "$work/table.txt" <<'PYTHON'
import random, sys
r = random.Random(5)
with open(sys.argv[1], "w") as f:
    f.write("a\tb\t" + "\t".join("L%d" % i for i in range(14)) + "\n")
    for i in range(30):
        row = [r.choice("xyz"), r.choice("pq")]
        row += ["0" if l in (3, 4, 5) else r.choice("ABC?") for l in range(14)]
        f.write("\t".join(row) + "\n")
PYTHON
check table table "$work/table.txt" 4 3 150 --missing '?'
check table_gaps table "$work/table.txt" 2 3 150 --missing '?'
check nested table "$examples/nested.txt" 6 4 150 --nested

# The windows file: its header, a row without statistics for a window of one
# site or none, the count on standard error, and the report unchanged.
"$tevrol" --samples "$examples/variant_samples.tsv" "$examples/variants.vcf" 100 -1 \
  >"$outdir/plain.out" 2>/dev/null
"$tevrol" --samples "$examples/variant_samples.tsv" --window 2000 --windows "$work/w.tsv" \
  "$examples/variants.vcf" 100 -1 >"$outdir/scan.out" 2>"$outdir/scan.err"
cmp -s "$outdir/plain.out" "$outdir/scan.out" || fail "the report differs with --window"
header="contig start end sites_read sites individuals F_XA F_XB p_XA_0 p_XA_0_adj p_XA_1"
header+=" p_XA_1_adj p_XA_2 p_XA_2_adj p_XB_0 p_XB_0_adj p_XB_1 p_XB_1_adj p_XB_2 p_XB_2_adj"
header+=" R2_XA R2_XB"
[ "$(head -n 1 "$work/w.tsv" | tr '\t' ' ')" = "$header" ] || fail "header: $(head -n 1 "$work/w.tsv")"
rows=$(($(wc -l <"$work/w.tsv") - 1))
grep -q "^Wrote $rows windows to $work/w.tsv\$" "$outdir/scan.err" || fail "count: $(cat "$outdir/scan.err")"
awk -F'\t' 'NR > 1 && $5 < 2 && $7 != "NA" { bad = 1 }
  NR > 1 && $4 == 0 { empty = 1 } END { exit bad || !empty }' "$work/w.tsv" ||
  fail "windows of fewer than two sites, or no empty window"

# Settings that do not go together, and windows that cannot be.
expect_error window_zero "Option --window must be a whole number from 1 to 1000000000000" \
  --window 0 "$examples/demo.txt" 100 -1
expect_error step_negative "Option --step must be a whole number from 1 to 1000000000000" \
  --window 2 --step -1 "$examples/demo.txt" 100 -1
expect_error step_alone "Option --step needs --window" --step 2 "$examples/demo.txt" 100 -1
expect_error windows_alone "Option --windows needs --window" \
  --windows "$work/none.tsv" "$examples/demo.txt" 100 -1
expect_error starts_reversed \
  "Option --window-starts must be two positions FROM,TO with 1 <= FROM <= TO <= 10^12" \
  --window 2 --window-starts 5,1 "$examples/demo.txt" 100 -1
expect_error too_many "Too many windows: more than 2000000; choose a larger --window or --step" \
  --samples "$examples/variant_samples.tsv" --window 1 --window-starts 1,1000000000000 \
  "$examples/variants.vcf" 100 -1
[ ! -e "$work/none.tsv" ] || fail "a failed run left a windows file"

[ "$failures" = 0 ]
