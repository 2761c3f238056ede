#!/usr/bin/env bash
# End-to-end cases of the blocks after the P values: the main report is the
# same with any of them, every engine mode and thread count gives the same
# bytes, and a nested design is named and its inseparable rows and pairs
# left out.
#
#   block_cases.sh TEVROL OUTDIR
set -u
tevrol=$1 outdir=$2
here=$(cd "$(dirname "$0")" && pwd)
. "$here/common.sh"
examples=$here/../../examples

# The analysis of molecular variance in every mode and with 1 and 2 threads.
"$tevrol" "$examples/nested.txt" 999 -1 >"$work/plain.out" 2>/dev/null
"$tevrol" --nested --effects --dispersion "$examples/nested.txt" 999 -1 >"$work/reference.out" \
  2>/dev/null
for mode in pairs dense bitset sparse sliced haplotypes reference; do
  for threads in 1 2; do
    TEVROL_ENGINE=$mode "$tevrol" -t "$threads" --nested --effects --dispersion \
      "$examples/nested.txt" 999 -1 >"$work/mode.out" 2>/dev/null
    cmp -s "$work/mode.out" "$work/reference.out" || fail "--nested: $mode, $threads threads differ"
  done
done
# The dispersion block leaves every block before it as it was.
"$tevrol" --nested --effects "$examples/nested.txt" 999 -1 >"$work/before.out" 2>/dev/null
head -n "$(($(wc -l <"$work/before.out") - 1))" "$work/reference.out" |
  cmp -s - <(head -n "$(($(wc -l <"$work/before.out") - 1))" "$work/before.out") ||
  fail "--dispersion changed the blocks before it"
# The main report up to the last P value is unchanged by the blocks.
lines=$(wc -l <"$work/plain.out")
head -n "$lines" "$work/reference.out" | cmp -s - "$work/plain.out" ||
  fail "--nested changed the main report"
grep -q '^P value for Phi_CT ' "$work/reference.out" || fail "--nested: no test of Phi_CT"

# A pair of populations: its Phi_ST is the one-way Phi_ST of the two alone.
"$tevrol" --nested --pairwise "$examples/nested.txt" 999 -1 >"$outdir/pairs.out" 2>/dev/null
awk -F'\t' 'BEGIN { OFS = "\t" } NR == 1 || ($1 == "north" && ($2 == "fjord" || $2 == "moor")) {
  if (NR > 1) { $1 = $2; $2 = "one" } print }' "$examples/nested.txt" >"$work/pair.txt"
alone=$("$tevrol" --effects "$work/pair.txt" 100 -1 | sed -n 's/^Phi_ST of XA .*: //p')
grep -q "^north/fjord - north/moor  .* $alone " "$outdir/pairs.out" ||
  fail "pairs: north/fjord - north/moor is not the Phi_ST $alone of the two alone"

# One group: no row among groups and no Phi_CT.
awk -F'\t' 'BEGIN { OFS = "\t" } NR > 1 { $1 = "all" } { print }' "$examples/nested.txt" \
  >"$work/one_group.txt"
"$tevrol" --nested "$work/one_group.txt" 100 -1 >"$outdir/one_group.out" 2>/dev/null ||
  fail "one group: exit status $?"
grep -q '^One group: no variation among groups, and no Phi_CT$' "$outdir/one_group.out" ||
  fail "one group: no word of the missing Phi_CT"
grep -q 'Phi_CT\|^Among groups' <(sed -n '/^Analysis of molecular/,$p' "$outdir/one_group.out" |
  grep -v '^One group') && fail "one group: a row or test among groups"

# One population a group: no row within groups, no Phi_SC, and no test of
# Phi_CT (it is Phi_ST).
printf 'g\tp\tL1\tL2\na\tx\t1\t1\na\tx\t1\t2\nb\ty\t2\t1\nb\ty\t2\t2\nc\tz\t1\t1\nc\tz\t2\t2\n' \
  >"$work/one_each.txt"
"$tevrol" --nested "$work/one_each.txt" 100 -1 >"$outdir/one_each.out" 2>/dev/null
grep -q '^One population a group: ' "$outdir/one_each.out" || fail "one population a group: no word"
grep -qE 'nan|Phi_SC =|P value for Phi_CT|^Among populations' "$outdir/one_each.out" &&
  fail "one population a group: a row, a Phi or a test it cannot have"

# Haplotypes in individuals: the golden report, and the same bytes in every
# mode and with 1 and 2 threads, with the pairs of populations drawn before
# the tests of the individuals' level.
for mode in automatic pairs dense sliced haplotypes reference; do
  engine=()
  [ "$mode" = automatic ] || engine=("TEVROL_ENGINE=$mode")
  for threads in 1 2; do
    (cd "$examples" && env "${engine[@]}" "$tevrol" -t "$threads" \
      --nested --pairwise --haplotypes --samples variant_samples.tsv variants.vcf 999 -1 \
      >"$work/individuals.out" 2>/dev/null) || fail "individuals: $mode: exit status $?"
    cmp -s "$work/individuals.out" "$here/expected/variants_nested_haplotypes.out" ||
      fail "individuals: $mode, $threads threads differ from the golden report"
  done
done

# Breeds within countries: named on standard error; no F of 0, -inf or -0
# in the blocks; only the pairs of breeds within a country tested.
printf 'country\tbreed\tL1\tL2\n' >"$work/breeds.txt"
for row in p:b1:A:C p:b1:A:C p:b2:G:C p:b2:G:T q:b3:A:T q:b3:A:T q:b4:G:T q:b4:G:C q:b4:G:C; do
  echo "$row" | tr ':' '\t' >>"$work/breeds.txt"
done
"$tevrol" --interaction --effects --pairwise "$work/breeds.txt" 999 -1 \
  >"$outdir/breeds.out" 2>"$outdir/breeds.err"
grep -q 'XB (breed) is nested in XA (country)' "$outdir/breeds.err" || fail "breeds: no word of nesting"
blocks=$(sed -n '/^Table with interaction/,$p' "$outdir/breeds.out")
if echo "$blocks" | grep -qE -- '-inf|(^| )-0( |$)|^XA  '; then
  fail "breeds: the blocks print what they cannot compute"
fi
[ "$(echo "$blocks" | grep -c 'not tested: no level of')" = 5 ] || fail "breeds: untested pairs"
echo "$blocks" | grep -q '^b1 - b2 .* 0\.39 ' || fail "breeds: Holm over the two pairs tested"

[ "$failures" -eq 0 ]
