#!/usr/bin/env bash
# End-to-end cases of inputs the readers once took silently or answered
# wrongly: records that do not match their header, cut or damaged files,
# sheets with a hole, byte order marks, and runs under a memory limit.
#
#   reader_cases.sh TEVROL OUTDIR
set -u
tevrol=$1 outdir=$2
here=$(cd "$(dirname "$0")" && pwd)
. "$here/common.sh"
data=$here/data/readers
sheet=$data/four_samples.tsv

# A record that carries fewer samples than the header names is not read past
# its end (with haplotypes either).
expect_error bcf_fewer_samples \
  "Record 1 of $data/fewer_samples.bcf (1:10) has 2 samples, but the header names 4" \
  --samples "$sheet" "$data/fewer_samples.bcf" 100 -1
expect_error bcf_fewer_samples_haplotypes \
  "Record 1 of $data/fewer_samples.bcf (1:10) has 2 samples, but the header names 4" \
  --haplotypes --samples "$sheet" "$data/fewer_samples.bcf" 100 -1

# VCF records that differ from the header, from a file and from a pipe.
head_vcf() {
  printf '##fileformat=VCFv4.2\n##contig=<ID=1,length=1000>\n'
  printf '##FORMAT=<ID=GT,Number=1,Type=String,Description="g">\n'
  printf '#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS0\tS1\tS2\tS3\n'
  printf '1\t10\t.\tA\tC\t.\t.\t.\tGT\t0/0\t0/1\t1/1\t0/0\n'
}
bad_record() { # name record message
  { head_vcf; printf '%b' "$2"; } >"$work/$1.vcf"
  expect_error "$1" "Record 2 of $work/$1.vcf $3" --samples "$sheet" "$work/$1.vcf" 100 -1
  "$tevrol" --samples "$sheet" - 100 -1 <"$work/$1.vcf" >"$outdir/$1_pipe.out" 2>&1
  [ "$?" = 13 ] && [ "$(tail -n 1 "$outdir/$1_pipe.out")" = "ERROR: Record 2 of standard input $3" ] ||
    fail "$1 through a pipe: '$(tail -n 1 "$outdir/$1_pipe.out")'"
}
bad_record no_samples '1\t20\t.\tA\tC\t.\t.\t.\n' \
  "(1:20) has no FORMAT and sample columns, but the header names 4 samples"
bad_record cut '1\t2' "(the one after 1:10) is cut short: it has 2 columns, a record has at least 8"
bad_record more_samples '1\t20\t.\tA\tC\t.\t.\t.\tGT\t0/0\t0/1\t1/1\t0/0\t1/1\n' \
  "(1:20) has 5 sample columns, but the header names 4"
bad_record fewer_samples '1\t20\t.\tA\tC\t.\t.\t.\tGT\t0/0\t0/1\t1/1\n' \
  "(1:20) has 3 sample columns, but the header names 4"
bad_record no_allele '1\t20\t.\tA\tC\t.\t.\t.\tGT\t0/0\t0/1\t1/5\t0/0\n' \
  "(1:20) calls allele 5, but its alleles are 0 to 1"
bad_record pos '1\t20x\t.\tA\tC\t.\t.\t.\tGT\t0/0\t0/1\t1/1\t0/0\n' \
  "has no position: its POS is not a number from 1 on"
# A blank line at the end is no record.
{ head_vcf; printf '1\t20\t.\tA\tC\t.\t.\t.\tGT\t0/0\t1/1\t1/1\t0/0\n\n'; } >"$work/blank_end.vcf"
"$tevrol" --samples "$sheet" "$work/blank_end.vcf" 100 -1 >"$outdir/blank_end.out" 2>&1 ||
  fail "blank line at the end: exit status $?"

# A sample named twice in the header is named.
sed '4s/S3$/S2/' "$work/blank_end.vcf" >"$work/twice.vcf"
expect_error sample_twice "Sample name \"S2\" occurs twice in the header of $work/twice.vcf" \
  --samples "$sheet" "$work/twice.vcf" 100 -1

# Damaged compressed data names no record, the same on every run: gzip and
# bgzip with bytes after their end, with one and two threads.
{ head_vcf; for i in $(seq 11 3000); do printf '1\t%d\t.\tA\tC\t.\t.\t.\tGT\t0/0\t0/1\t1/1\t0/%d\n' "$i" $((i % 2)); done; } |
  gzip -c >"$work/long.vcf.gz"
printf 'not gzip' >>"$work/long.vcf.gz"
{ cat "$data/calls.vcf.gz"; printf 'not gzip'; } >"$work/after_eof.vcf.gz"
{ cat "$data/calls.bcf"; printf 'not gzip'; } >"$work/after_eof.bcf"
# htslib 1.16 can lose one result of its thread pool (32 bytes) when a
# damaged stream is closed while blocks are in flight: the leak checker is
# told to pass over what htslib alone allocated, here and nowhere else.
printf 'leak:libhts.so\n' >"$work/htslib.supp"
for file in long.vcf.gz after_eof.vcf.gz after_eof.bcf; do
  for threads in 1 2 2 2; do
    LSAN_OPTIONS=suppressions=$work/htslib.supp expect_error "damaged_$file" \
      "Could not read $work/$file: the compressed data is damaged or incomplete" \
      -t "$threads" --samples "$sheet" "$work/$file" 100 -1
  done
done

# A sheet row without a factor value, and one column for both factors.
printf 'name\tregion\tperiod\nS0\tn\nS1\tn\ty\nS2\ts\tx\nS3\ts\ty\n' >"$work/hole.tsv"
expect_error sheet_hole "Sample sheet $work/hole.tsv, row 1 (sample \"S0\"), has no value in column \"period\"" \
  --samples "$work/hole.tsv" "$data/calls.bcf" 100 -1
expect_error factors_twice \
  "Option --factors names column \"A\" twice: the two factors are two columns of the sample sheet" \
  --samples "$sheet" --factors A,A "$data/calls.bcf" 100 -1

# An output never replaces the index that --region reads.
cp "$data/calls.vcf.gz" "$data/calls.vcf.gz.tbi" "$work/"
expect_error index_clash "Option --json would overwrite the index of the input file" \
  --json "$work/calls.vcf.gz.tbi" --region 1 --samples "$sheet" "$work/calls.vcf.gz" 100 -1
cmp -s "$work/calls.vcf.gz.tbi" "$data/calls.vcf.gz.tbi" || fail "index_clash: the index changed"

# A byte order mark, and blank lines before a FASTA's first record, do not
# change what an input is read as; a table's first column loses the mark.
"$tevrol" --samples "$sheet" "$data/calls.bcf" 100 -1 >"$work/calls.out"
printf '\357\273\277' | cat - <(gunzip -c "$data/calls.vcf.gz") >"$work/mark.vcf"
printf '\357\273\277>S0\nACGT\n>S1\nACGA\n>S2\nACGA\n>S3\nTTTT\n' >"$work/mark.fasta"
printf '\n\r\n>S0\nACGT\n>S1\nACGA\n>S2\nACGA\n>S3\nTTTT\n' >"$work/blank.fasta"
printf '\357\273\277A\tB\tL\na\tx\t1\na\ty\t2\nb\tx\t1\nb\ty\t3\n' >"$work/mark.txt"
"$tevrol" --samples "$sheet" "$work/mark.vcf" 100 -1 >"$outdir/mark_vcf.out" 2>&1
cmp -s <(analysis "$outdir/mark_vcf.out") <(analysis "$work/calls.out") || fail "VCF with a mark: analysis differs"
for fasta in mark blank; do
  "$tevrol" --samples "$sheet" "$work/$fasta.fasta" 100 -1 >"$outdir/${fasta}_fasta.out" 2>&1 &&
    grep -q "^Levels for second factor (B): x, y$" "$outdir/${fasta}_fasta.out" || fail "$fasta.fasta: not read"
done
"$tevrol" "$work/mark.txt" 100 -1 >"$outdir/mark_table.out" 2>&1
grep -q "^Levels for first factor (A): a, b$" "$outdir/mark_table.out" || fail "table with a mark: first column"

# No run hangs under a memory limit, however many threads read a compressed
# file: it ends, with a report or an error.
if [ -z "${TEVROL_SANITIZED:-}" ]; then
  for limit in 12000 20000 28000 36000 40000 44000 52000 64000 100000; do
    for file in calls.vcf.gz calls.bcf; do
      for threads in 2 4; do
        timeout 60 bash -c "ulimit -v $limit && exec \"\$0\" -t $threads --samples \"\$1\" \"\$2\" 100 -1" \
          "$tevrol" "$sheet" "$data/$file" >/dev/null 2>&1
        status=$?
        [ "$status" = 0 ] || [ "$status" = 13 ] ||
          fail "memory limit $limit KiB, $file, $threads threads: exit status $status"
      done
    done
  done
else
  echo "skipped: memory limits (the sanitizers need their own address space)"
fi

[ "$failures" = 0 ] && echo "all reader cases passed"
[ "$failures" = 0 ]
