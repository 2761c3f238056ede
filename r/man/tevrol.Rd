\name{tevrol}
\alias{tevrol}
\alias{print.tevrol}
\alias{plot.tevrol}
\title{Distance-based two-way analysis of variance with permutation tests}
\description{
Computes the distance-based two-way analysis of variance of individuals
classified by two crossed factors (XA and XB) and typed at any number of
loci, the distance between two individuals being the number of loci whose
texts differ, and tests both factors by three kinds of permutation: within
the levels of XB (type 0), within the levels of XA (type 1) and free
(type 2). The computation is the one of the \command{tevrol} command line:
the same data, \code{nperm} and \code{seed} give the same numbers, bit for
bit.
}
\usage{
tevrol(data, nperm = NULL, seed = NULL, threads = NULL, keep_null = NULL,
       missing = NULL, max_missing = NULL, interaction = NULL, effects = NULL,
       pairwise = NULL, ...)

\method{print}{tevrol}(x, ...)

\method{plot}{tevrol}(x, which = c("null", "dispersion", "windows"), ...)
}
\details{
Every argument but \code{data} is a setting of the run, as the command
line's option of the same name: a setting left \code{NULL} takes its
default, and a value the run does not take is an error naming the argument
(\code{"threads must be a whole number from 1 to 256"}).
}
\arguments{
  \item{data}{a data frame: the first column is factor XA, the second
    factor XB, every further column a locus. Columns are character or
    factor (a factor is taken as its text). \code{NA} in a locus is a
    missing value, which differs from no other value: the distance of two
    individuals counts the loci where both have a value and the values
    differ. \code{NA} in a factor is an error.
    A text declared latin1 counts as its UTF-8 form; other texts count by
    their bytes, as in a file.
    Levels are numbered in order of first appearance, as in a file.}
  \item{nperm}{permutations of each type, from 100 to 715827882; \code{NULL}:
    1000.}
  \item{seed}{0 or a negative whole number seeding the generator; \code{NULL}
    takes it from the clock (the seconds since 1970), as the command line
    does, so that calls within one second share a seed and their
    permutations. Repeated runs, as in a simulation, should give their own
    seeds, for instance \code{seed = -sample.int(2147483647, 1)}, which
    \code{set.seed()} then makes reproducible.}
  \item{threads}{at most this many threads (1 to 256); \code{NULL}: every
    hardware thread, or the environment variable \env{TEVROL_THREADS}. The
    result does not depend on it.}
  \item{keep_null}{\code{TRUE} keeps the F of every permutation;
    \code{NULL}: \code{FALSE}.}
  \item{missing}{further texts of the loci that are missing values, as
    \option{--missing} names them on the command line; \code{NULL}: none
    but \code{NA}.}
  \item{max_missing}{loci whose share of missing values exceeds this (0 to 1)
    are left out, as with \option{--max-missing}; \code{NULL}: 1, every
    locus kept.}
  \item{interaction}{\code{TRUE} computes the table with interaction and its
    permutation tests (\option{--interaction}); the report shows it.
    \code{NULL}: \code{FALSE}.}
  \item{effects}{\code{TRUE}: the report shows the effect sizes
    (\option{--effects}); the result holds them in any case. \code{NULL}:
    \code{FALSE}.}
  \item{pairwise}{\code{TRUE} compares every pair of levels of each factor
    (\option{--pairwise}); the report shows them. \code{NULL}:
    \code{FALSE}.}
  \item{x}{a result of \code{tevrol()}.}
  \item{which}{for \code{plot}: \code{"null"}, the null distributions of F
    (with \code{keep_null = TRUE}), or \code{"dispersion"}, boxplots of the
    distances to the centroids by group, a panel per grouping (with
    \code{dispersion = TRUE}), or \code{"windows"}, the -log10 P values of a
    genome scan along its contigs (type 2 permutations), with a dashed line
    per factor above which a window's P value adjusted over all windows is
    below \code{level} (an argument of the plot, 0.05 by default).}
  \item{...}{for \code{tevrol}, further settings of the run by name, any
    the program takes without an argument of its own here: \code{dispersion =
    TRUE} adds the test of homogeneity of dispersion (\option{--dispersion};
    tables \code{dispersion}, \code{dispersion_tests} and
    \code{dispersion_distances}, the last with each individual's levels and
    distances to the centroids of its groups); \code{nested =
    TRUE} adds the analysis of molecular variance of populations (the cells
    with individuals) within groups (the levels of XA), with the tables
    \code{amova}, \code{amova_coefficients} and \code{amova_tests}
    (\option{--nested}); \code{window = SIZE} (and \code{step}) scans the
    genome in windows (\option{--window}), each tested with the run's
    permutations, with the tables \code{windows} (one row per window: its
    place, sites, F, R2 and P values, each with its twin adjusted over all
    windows) and \code{window_maxima} (the largest F over the windows in
    every permutation); for \code{plot}, passed on to
    \code{\link[graphics]{hist}} or \code{\link[graphics]{plot}}.}
}
\value{
A list of class \code{"tevrol"}. Its tables come first, each a data frame
whose columns are integer, double, logical or character as the core gives
them; a cell is \code{NA} where the report leaves a blank or the column does
not apply to the row, while an F of 0/0 stays \code{NaN} and one of x/0
\code{Inf}. A table not asked for is absent, so that \code{x$name} is
\code{NULL}. In order:
  \item{sample_sizes}{individuals per cell: rows named by the levels of XA,
    one integer column per level of XB.}
  \item{anova}{rows XA, XB, Error and Total; columns \code{df} (integer),
    \code{seq_ss}, \code{adj_ss}, \code{ms}, \code{F}, \code{n} and
    \code{var}, at full precision.}
  \item{tests}{one row per permutation type and factor: \code{type} (0, 1,
    2), \code{permuted} (what the type exchanges), \code{factor} ("XA",
    "XB"), the P value \code{p} (\code{extreme} / nperm), its standard error
    \code{se}, \code{bound} (TRUE when no permutation reached the observed F,
    so that \code{p} is the bound 1 / nperm) and \code{extreme}, the
    permutations whose F was not below the observed F.}
  \item{interaction}{with \code{interaction = TRUE}: rows XA, XB, XA:XB,
    Residual and Total; \code{df}, \code{seq_ss}, \code{adj_ss}, \code{ms},
    \code{F}, \code{r2_seq}, \code{r2_adj}, and for the first three rows
    their tests: \code{type} (0 for XA, 1 for XB, 2 for XA:XB), \code{p},
    \code{se}, \code{bound} and \code{extreme} as in \code{tests}.}
  \item{design}{one row: \code{individuals}, \code{levels_XA},
    \code{levels_XB}, \code{filled_cells} and \code{nested}
    ("XB within XA", "XA within XB", or \code{NA} for crossed factors).}
  \item{effects}{with \code{effects = TRUE} or \code{interaction = TRUE}:
    the rows of the table with interaction the design separates, and
    Residual: \code{r2_seq} and \code{r2_adj} (Seq SS and Adj SS over Total
    SS), \code{omega2} (omega squared) and \code{phi_st} (the one-way
    Phi_ST, only in the row of a one-factor design's factor).}
  \item{amova, amova_coefficients, amova_tests}{with \code{nested = TRUE}:
    the analysis of molecular variance (rows among groups, among populations
    within groups, within populations, total: \code{df}, \code{ss},
    \code{ms}, \code{sigma2}, \code{percent}), its coefficients \code{n},
    \code{n_prime}, \code{n_second}, and Phi_CT, Phi_SC and Phi_ST with
    their tests. With \code{haplotypes = TRUE} the samples are individuals,
    a level of their own: rows among individuals within populations and
    within individuals in place of within populations, coefficients
    \code{n_c}, \code{n_c_prime}, \code{n_c_second}, and Phi_IS.}
  \item{pairwise}{with \code{pairwise = TRUE}, one row per pair of levels,
    XA's first: \code{factor}, \code{level1}, \code{level2}, \code{type}
    (the permutations: 0 for XA, 1 for XB), \code{individuals}, the factor's
    \code{F} and \code{r2} (Adj SS over Total SS) in the pair's analysis,
    \code{tested} (FALSE for two levels that share no level of the other
    factor), \code{p}, \code{se}, \code{bound}, \code{extreme}, and \code{p_holm}
    and \code{p_bh}, adjusted over the pairs of the factor; with
    \code{interaction = TRUE} the same of the pair's table with interaction,
    named with \code{_int}.}
  \item{null}{with \code{keep_null = TRUE}, every permutation in the order
    drawn: \code{type}, \code{permutation} (1 to nperm within its type),
    \code{F_XA} and \code{F_XB}.}
Then:
  \item{levels}{a list of the levels of XA and XB, in order of first
    appearance.}
  \item{factors}{the names of XA and XB (the first two column names).}
  \item{individuals, loci}{the size of the table.}
  \item{nperm, seed}{as used; \code{seed} also when taken from the clock.}
  \item{report}{the text of the report.}
\code{print()} shows the report of the command line from the levels to the
last P value, and the blocks asked for after it. \code{plot()} draws the null distribution of F for each
factor and permutation type, the observed F marked in red; it needs
\code{keep_null = TRUE}.
}
\seealso{\code{\link{tevrol_read}}}
\examples{
demo <- tevrol_read(system.file("extdata", "demo.txt", package = "tevrol"))
x <- tevrol(demo, nperm = 100, seed = -1, keep_null = TRUE)
x
x$tests
plot(x)
}
