# The R interface: converts arguments and data to the core's kinds, calls the
# C++ core, and shapes its answer in R's terms. Every computation, every
# setting's default and every check of a setting happens in the core: an
# argument left NULL is not passed, and the core takes its own default.

tevrol_read <- function(path, samples = NULL, factors = NULL, missing = NULL, max_missing = NULL,
                        haplotypes = NULL, region = NULL, ...) {
  if (!is.character(path) || length(path) != 1L || is.na(path)) {
    stop("path must be one file name", call. = FALSE)
  }
  if (path != "-") path <- path.expand(path)
  table <- read_input(path, given_settings(environment(), setdiff(names(formals()), "path"), ...))
  for (note in table$notes) message(from_core(note))
  new_data_frame(lapply(table$columns, from_core), from_core(table$names))
}

tevrol <- function(data, nperm = NULL, seed = NULL, threads = NULL, keep_null = NULL,
                   missing = NULL, max_missing = NULL, interaction = NULL, effects = NULL,
                   pairwise = NULL, ...) {
  if (!is.data.frame(data)) stop("data must be a data frame", call. = FALSE)
  if (is.null(names(data)) || anyNA(names(data))) {
    stop("data's columns must have names: the first two name the factors", call. = FALSE)
  }
  columns <- Map(column_text, data, names(data))
  core <- run_table(unname(columns), names(data),
                    given_settings(environment(), setdiff(names(formals()), "data"), ...))
  for (note in core$notes) message(from_core(note))
  new_result(core)
}

print.tevrol <- function(x, ...) {
  # The command line's report from the level lines to the last P value.
  cat(sub("\n+$", "\n", x$report))
  invisible(x)
}

plot.tevrol <- function(x, which = c("null", "dispersion", "windows"), ...) {
  which <- match.arg(which)
  if (which == "dispersion") return(plot_dispersion(x, ...))
  if (which == "windows") return(plot_windows(x, ...))
  if (is.null(x$null)) {
    stop("plot() needs the null distributions: run tevrol() with keep_null = TRUE", call. = FALSE)
  }
  old <- graphics::par(mfrow = c(2L, 3L))
  on.exit(graphics::par(old))
  permuted <- c("within levels of XB", "within levels of XA", "freely")
  for (factor in c("XA", "XB")) {
    observed <- x$anova[factor, "F"]
    for (type in 0:2) {
      values <- x$null[[paste0("F_", factor)]][x$null$type == type]
      values <- values[is.finite(values)]
      main <- sprintf("%s (%s), type %d", factor, x$factors[[factor]], type)
      if (length(values) == 0L) {
        graphics::plot.new()
        graphics::title(main = main, sub = "no finite F")
        next
      }
      limits <- range(values, if (is.finite(observed)) observed)
      graphics::hist(values, xlim = limits, main = main, xlab = paste("F, permuted", permuted[type + 1L]), ...)
      if (is.finite(observed)) graphics::abline(v = observed, col = "red", lwd = 2)
    }
  }
  invisible(x)
}

# Each individual's distance to the centroid of its group, as boxplots by
# group, one panel per grouping.
plot_dispersion <- function(x, ...) {
  if (is.null(x$dispersion_distances)) {
    stop("plot(which = \"dispersion\") needs the dispersions: run tevrol() with dispersion = TRUE",
         call. = FALSE)
  }
  panels <- grep("^to_", names(x$dispersion_distances), value = TRUE)
  old <- graphics::par(mfrow = c(1L, length(panels)))
  on.exit(graphics::par(old))
  for (panel in panels) {
    grouping <- sub("^to_", "", panel)
    rows <- x$dispersion$grouping == grouping
    group <- factor(dispersion_groups(x, grouping), levels = x$dispersion$group[rows])
    title <- if (grouping == "cells") "cells" else sprintf("%s (%s)", grouping, x$factors[[grouping]])
    graphics::boxplot(x$dispersion_distances[[panel]] ~ group, main = title, xlab = "",
                      ylab = "distance to centroid", ...)
  }
  invisible(x)
}

# A genome scan: -log10 P of each factor (type 2 permutations) along the
# contigs laid end to end, and for each factor a dashed line above which a
# window's P value adjusted over all windows is below `level` (none when no
# window's is).
plot_windows <- function(x, level = 0.05, ...) {
  w <- x$windows
  if (is.null(w)) {
    stop("plot(which = \"windows\") needs a scan: run tevrol() with window", call. = FALSE)
  }
  contigs <- unique(w$contig)
  first <- vapply(contigs, function(c) min(w$start[w$contig == c]), 0)
  span <- vapply(contigs, function(c) max(w$end[w$contig == c]), 0) - first + 1
  offset <- c(0, cumsum(span))[seq_along(contigs)]
  tested <- w[!is.na(w$F_XA), , drop = FALSE]
  at <- match(tested$contig, contigs)
  where <- offset[at] - first[at] + 1 + (tested$start + tested$end) / 2
  p <- cbind(tested$p_XA_2, tested$p_XB_2)
  colours <- c("steelblue", "darkorange")
  graphics::plot(range(0, sum(span)), range(0, -log10(p), 1, finite = TRUE), type = "n",
                 xaxt = "n", xlab = "contig", ylab = "-log10 P (type 2)", ...)
  graphics::axis(1, at = offset + span / 2, labels = contigs)
  for (f in 1:2) {
    graphics::points(where, -log10(p[, f]), pch = 20, col = colours[f])
    adjusted <- tested[[c("p_XA_2_adj", "p_XB_2_adj")[f]]]
    if (any(adjusted <= level)) {
      graphics::abline(h = -log10(max(p[adjusted <= level, f])), lty = 2, col = colours[f])
    }
  }
  graphics::legend("topright", legend = c("XA", "XB"), col = colours, pch = 20)
  invisible(x)
}

# The group of each individual (in the order of the data rows) in a grouping.
dispersion_groups <- function(x, grouping) {
  d <- x$dispersion_distances
  if (grouping == "cells") return(paste(d$XA, d$XB, sep = "/"))
  d[[grouping]]
}

new_data_frame <- function(columns, names) {
  rows <- if (length(columns) > 0L) length(columns[[1L]]) else 0L
  structure(columns, names = names, class = "data.frame",
            row.names = if (rows > 0L) c(NA_integer_, -rows) else integer())
}

# Texts from the core are bytes of the file or UTF-8 from R. In a locale that
# is not UTF-8, those that are valid UTF-8 are declared so, to show right.
from_core <- function(x) {
  if (length(x) > 0L && !isTRUE(l10n_info()[["UTF-8"]])) {
    Encoding(x) <- ifelse(validUTF8(x), "UTF-8", "unknown")
  }
  x
}

# The values of the arguments `keys` of a call's frame, named by their keys,
# which are the core's; those left NULL are not given.
# The settings given by name, those of the signature and any further one in
# `...` (a setting of the program that has no argument of its own, such as
# nested): the core knows every key and refuses any other.
given_settings <- function(frame, keys, ...) {
  further <- list(...)
  if (length(further) > 0L && (is.null(names(further)) || any(names(further) == ""))) {
    stop("further settings must be given by name, as nested = TRUE", call. = FALSE)
  }
  given <- c(mget(setdiff(keys, "..."), envir = frame), further)
  given[!vapply(given, is.null, TRUE)]
}

column_text <- function(x, name) {
  if (is.factor(x)) x <- as.character(x)
  if (!is.character(x)) {
    stop(sprintf("Column '%s' must be character or factor, not %s", name, class(x)[1L]),
         call. = FALSE)
  }
  x
}

# Any table of the core as a data frame: its columns as the core typed them,
# texts as from_core() gives them, the row names where the core names rows.
table_frame <- function(table) {
  columns <- lapply(table$columns, function(x) if (is.character(x)) from_core(x) else x)
  frame <- new_data_frame(columns, from_core(names(table$columns)))
  if (!is.null(table$rows)) attr(frame, "row.names") <- from_core(table$rows)
  frame
}

new_result <- function(core) {
  factors <- from_core(c(XA = core$factors[[1L]], XB = core$factors[[2L]]))
  levels <- list(XA = from_core(core$levels[[1L]]), XB = from_core(core$levels[[2L]]))
  structure(c(lapply(core$tables, table_frame),
              list(levels = levels, factors = factors, individuals = core$individuals,
                   loci = core$loci, nperm = core$nperm, seed = core$seed,
                   report = from_core(core$report))),
            class = "tevrol")
}
