# Times vegan's adonis2 on a tevrol table: the three tests of a tevrol run
# (XA with XB held fixed, XB with XA held fixed, both freely), 999
# permutations each, on the square roots of tevrol's distances. The distance
# matrix is built before the clock starts. Prints the seconds, or "missing"
# when vegan is not installed.
#
#   Rscript peers.R TABLE
args <- commandArgs(TRUE)
if (!requireNamespace("vegan", quietly = TRUE)) {
  cat("missing\n")
  quit(status = 0)
}
d <- read.delim(args[1], colClasses = "character", check.names = FALSE)
loci <- as.matrix(d[, -(1:2)])
n <- nrow(loci)
D <- matrix(0, n, n)
for (i in seq_len(n)) D[i, ] <- colSums(t(loci) != loci[i, ])
distances <- as.dist(sqrt(D))
design <- data.frame(XA = factor(d[[1]]), XB = factor(d[[2]]))
set.seed(1)
elapsed <- system.time({
  vegan::adonis2(distances ~ XA + XB, data = design, by = "margin", permutations =
                   permute::how(nperm = 999, blocks = design$XB))
  vegan::adonis2(distances ~ XB + XA, data = design, by = "margin", permutations =
                   permute::how(nperm = 999, blocks = design$XA))
  vegan::adonis2(distances ~ XA + XB, data = design, by = "margin", permutations = 999)
})[["elapsed"]]
cat(sprintf("%.3f\n", elapsed))
