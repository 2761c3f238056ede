#!/usr/bin/env bash
# Every JSON document tevrol writes matches doc/tevrol.schema.json: each
# input form (table, alignment, VCF genotypes and haplotypes), each block
# (interaction, effects, pairwise, with and without the interaction), F
# values that are infinite or not numbers (written as null), and the JSON
# files the R package's tests keep. Needs Debian's python3 with jsonschema
# (python3-jsonschema; scripts/install-packages.sh installs it).
#
#   schema_cases.sh TEVROL OUTDIR
set -u
tevrol=$1 outdir=$2
here=$(cd "$(dirname "$0")" && pwd)
. "$here/common.sh"
repository=$(cd "$here/../.." && pwd)
examples=$repository/examples
schema=$repository/doc/tevrol.schema.json
# Debian's interpreter by path: another python3 may come first on the PATH.
python=/usr/bin/python3

if ! "$python" -c 'import jsonschema' 2>/dev/null; then
  echo "FAIL: $python cannot import jsonschema: install python3-jsonschema"
  exit 1
fi

documents=()
run_json() { # name args...
  local name=$1 status
  shift
  "$tevrol" --json "$outdir/$name.json" "$@" >"$outdir/$name.out" 2>"$outdir/$name.err"
  status=$?
  [ "$status" = 0 ] || fail "$name: exit status $status"
  documents+=("$outdir/$name.json")
}

run_json demo "$examples/demo.txt" 100 -1
run_json nested --nested --effects --interaction --pairwise --dispersion "$examples/nested.txt" 999 -1
run_json dispersion --dispersion "$examples/regions.txt" 999 -1
run_json regions_blocks --interaction --effects --pairwise "$examples/regions.txt" 999 -1
run_json regions_pairs --effects --pairwise --missing 1,NA --max-missing 0.3 \
  "$examples/regions.txt" 100 -1
run_json alignment --samples "$examples/samples.tsv" --factors region,period \
  "$examples/alignment.fasta" 999 -1
run_json genotypes --samples "$examples/variant_samples.tsv" "$examples/variants.vcf" 999 -1
run_json scan --nested --window 30000 --step 20000 --samples "$examples/variant_samples.tsv" \
  "$examples/variants.vcf" 199 -1
run_json haplotypes --haplotypes --interaction --pairwise --samples "$examples/variant_samples.tsv" \
  "$examples/variants.vcf" 999 -1
run_json haplotypes_nested --haplotypes --nested --pairwise --samples "$examples/variant_samples.tsv" \
  "$examples/variants.vcf" 999 -1

# No variation within cells: XA's F is infinite, XB's 0/0.
printf 'pop\tperiod\tL1\np\tx\tA\np\tx\tA\np\ty\tA\np\ty\tA\nq\tx\tB\nq\tx\tB\nq\ty\tB\nq\ty\tB\n' \
  >"$work/within.txt"
run_json infinite_f --interaction --effects --pairwise "$work/within.txt" 100 -1
main_f() { # report: XA's F in the ANOVA table
  awk '/^ANOVA Table/ { table = 1 } table && $1 == "XA" { print $6; exit }' "$1"
}
[ "$(main_f "$outdir/infinite_f.out")" = inf ] || fail "infinite_f: XA's F is not inf"
# No variation at all: every F is 0/0.
run_json nan_f --interaction --effects --pairwise "$here/data/identical.txt" 100 -1
case $(main_f "$outdir/nan_f.out") in nan | -nan) ;; *) fail "nan_f: XA's F is not nan" ;; esac
for name in infinite_f nan_f; do
  grep -q '"F": null' "$outdir/$name.json" || fail "$name: no F written as null"
done

kept=("$repository"/r/tests/testthat/cli/*.json)
[ "${#kept[@]}" -ge 3 ] && [ -e "${kept[0]}" ] || fail "no JSON files in r/tests/testthat/cli"

"$python" - "$schema" "${documents[@]}" "${kept[@]}" <<'EOF' || fail "documents that do not match the schema"
import json
import sys

import jsonschema

with open(sys.argv[1]) as file:
    schema = json.load(file)
jsonschema.Draft202012Validator.check_schema(schema)
validator = jsonschema.Draft202012Validator(schema)
invalid = 0
for path in sys.argv[2:]:
    with open(path) as file:
        document = json.load(file)
    errors = sorted(validator.iter_errors(document), key=lambda e: list(e.absolute_path))
    for error in errors[:5]:
        where = "/".join(str(key) for key in error.absolute_path) or "(top)"
        print("FAIL: %s: %s: %s" % (path, where, error.message[:300]))
    invalid += bool(errors)
print("%d JSON documents checked against %s" % (len(sys.argv) - 2, sys.argv[1]))
sys.exit(1 if invalid else 0)
EOF

[ "$failures" = 0 ] && echo "all schema cases passed"
[ "$failures" = 0 ]
