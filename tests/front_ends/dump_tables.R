# Writes every table of the R package's result for each case of the front
# ends' comparison, one JSON file a case, in the form the other front ends
# write too:
#   {"<table>": {"rows": [names] or null, "columns": {"<column>": [cells]}}}
# tables and columns in the result's order. A real cell is a number, "NaN",
# "Inf" or "-Inf", or null when absent; an integer an integer or null; a
# logical true, false or null; a text a string. Reals round-trip exactly.
#
# Usage: R_LIBS=LIBRARY Rscript tests/front_ends/dump_tables.R OUTDIR
suppressPackageStartupMessages({
  library(tevrol)
  library(jsonlite)
})

args <- commandArgs(trailingOnly = TRUE)
if (length(args) != 1L) stop("usage: Rscript dump_tables.R OUTDIR", call. = FALSE)
outdir <- args[[1L]]
dir.create(outdir, showWarnings = FALSE, recursive = TRUE)

script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1L])
here <- dirname(normalizePath(script))
examples <- file.path(here, "..", "..", "examples")
example <- function(name) file.path(examples, name)

cases <- list(
  demo = list(path = example("demo.txt"), run = list(nperm = 100, seed = -1)),
  regions_blocks = list(path = example("regions.txt"),
                        run = list(nperm = 1000, seed = -7, interaction = TRUE, effects = TRUE,
                                   pairwise = TRUE, keep_null = TRUE)),
  alignment = list(path = example("alignment.fasta"),
                   read = list(samples = example("samples.tsv"), factors = c("region", "period")),
                   run = list(nperm = 999, seed = -1)),
  variants = list(path = example("variants.vcf"),
                  read = list(samples = example("variant_samples.tsv")),
                  run = list(nperm = 999, seed = -1)),
  infinite_f = list(path = file.path(here, "infinite_f.txt"), run = list(nperm = 100, seed = -1)),
  nan_f = list(path = file.path(here, "nan_f.txt"), run = list(nperm = 100, seed = -1)),
  dispersion = list(path = example("regions.txt"),
                    run = list(nperm = 999, seed = -3, dispersion = TRUE)),
  nested = list(path = example("nested.txt"),
                run = list(nperm = 999, seed = -1, nested = TRUE, effects = TRUE,
                           pairwise = TRUE))
)

# One cell a list element, so that a column of one row stays an array and
# each cell takes its own JSON kind. NA of any type is absent (null). A real
# is written with 17 significant digits, which any correct reader takes back
# to the same double (jsonlite's own numbers stop at 15).
real_cell <- function(v) {
  if (is.nan(v)) return("NaN")
  if (is.na(v)) return(NA)
  if (is.infinite(v)) return(if (v > 0) "Inf" else "-Inf")
  structure(sprintf("%.17g", v), class = "json")
}

cells <- function(column) {
  if (is.double(column)) lapply(column, real_cell) else as.list(column)
}

canonical <- function(frame) {
  # Numbered rows are R's automatic row names.
  rows <- if (.row_names_info(frame) < 0L) NULL else as.list(rownames(frame))
  list(rows = rows, columns = lapply(frame, cells))
}

for (name in names(cases)) {
  case <- cases[[name]]
  data <- suppressMessages(do.call(tevrol_read, c(list(case$path), case$read)))
  result <- do.call(tevrol, c(list(data), case$run))
  tables <- Filter(is.data.frame, unclass(result))
  json <- toJSON(lapply(tables, canonical), auto_unbox = TRUE, na = "null", null = "null",
                 json_verbatim = TRUE, pretty = TRUE)
  writeLines(json, file.path(outdir, paste0(name, ".json")), useBytes = TRUE)
}
