#!/usr/bin/env bash
# Every table of the examples through the command line's JSON and null
# files, the R package and the Python package, compared cell by cell.
#
#   run.sh TEVROL RLIBRARY PYTHON
#
# TEVROL: the program; RLIBRARY: a library holding the installed R package;
# PYTHON: an interpreter with the Python package.
set -euo pipefail
tevrol=$1
rlibrary=$2
python=$3
here=$(cd "$(dirname "$0")" && pwd)
repository=$(cd "$here/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/cli" "$work/r" "$work/python"

# The cases of the dump scripts: name, options, file, nperm, seed.
cli() {
  local name=$1 null=$2
  shift 2
  local outputs=(--json "$work/cli/$name.json")
  [ "$null" = keep ] && outputs+=(--null "$work/cli/$name.null")
  (cd "$repository" && "$tevrol" "${outputs[@]}" "$@" >/dev/null 2>&1)
}
cli demo no examples/demo.txt 100 -1
cli regions_blocks keep --interaction --effects --pairwise examples/regions.txt 1000 -7
cli alignment no --samples examples/samples.tsv --factors region,period examples/alignment.fasta 999 -1
cli variants no --samples examples/variant_samples.tsv examples/variants.vcf 999 -1
cli infinite_f no tests/front_ends/infinite_f.txt 100 -1
cli nan_f no tests/front_ends/nan_f.txt 100 -1
cli dispersion no --dispersion examples/regions.txt 999 -3
cli nested no --nested --effects --pairwise examples/nested.txt 999 -1
cli scan no --nested --window 5 --step 3 --windows "$work/cli/scan.windows" examples/nested.txt 499 -1
cli individuals no --nested --pairwise --haplotypes --samples examples/variant_samples.tsv \
  examples/variants.vcf 999 -1

R_LIBS="$rlibrary" Rscript "$here/dump_tables.R" "$work/r" >/dev/null 2>&1
"$python" -W ignore "$here/dump_tables.py" "$work/python"
"$python" "$here/compare.py" "$work"
