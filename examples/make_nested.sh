#!/bin/sh
# Writes nested.txt: 150 individuals of 9 populations in three regions
# (north: 4 populations, coast: 3, south: 2), of 10 to 25 individuals each,
# typed at 15 loci with the alleles A, C, G and T. Each region has its own
# common alleles, and each population shifts them a little, so a run with
# --nested shows differences among regions and among populations within
# them. Population names are the sites'; "ridge" is a site in two regions,
# and so two populations.
#
#   sh make_nested.sh > nested.txt
#
# The numbers come from a fixed Park-Miller generator, so every machine and
# awk writes the same file.
awk 'BEGIN {
  seed = 20261213
  split("north north north north coast coast coast south south", region, " ")
  split("fjord ridge moor lake bay cliff ridge delta plain", site, " ")
  split("25 20 15 10 25 15 10 20 10", size, " ")
  split("A C G T", allele, " ")
  printf "region\tpopulation"
  for (l = 1; l <= 15; l++) printf "\tlocus%d", l
  printf "\n"
  for (p = 1; p <= 9; p++) {
    r = region[p] == "north" ? 1 : region[p] == "coast" ? 2 : 3
    for (i = 0; i < size[p]; i++) {
      printf "%s\t%s", region[p], site[p]
      for (l = 1; l <= 15; l++) {
        seed = (seed * 16807) % 2147483647
        u = seed / 2147483647
        # The common allele of the region (55%), at some loci of the population.
        common = (l + r) % 4 + 1
        if ((l + p) % 5 == 0) common = (common + p) % 4 + 1
        if (u < 0.55) a = common
        else a = (common + int((u - 0.55) / 0.45 * 3)) % 4 + 1
        printf "\t%s", allele[a]
      }
      printf "\n"
    }
  }
}'
