#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "analysis/anova.h"
#include "analysis/design.h"

namespace tevrol {

// The two-way table with interaction, beside the main table: rows XA, XB,
// XA:XB, Residual and Total.
enum InteractionRow { IntXA = 0, IntXB = 1, IntXAB = 2, IntResidual = 3, IntTotal = 4 };
constexpr int kInteractionRows = 5;

struct InteractionStats {
  std::array<double, kInteractionRows> df{};
  std::array<double, kInteractionRows> seqSS{};  // XA, XB after XA, XA:XB after both
  std::array<double, kInteractionRows> adjSS{};  // XA after XB, XB after XA, XA:XB after both
  std::array<double, kInteractionRows> MS{};
  std::array<double, kInteractionRows> F{};
  std::array<double, kInteractionRows> R2{};     // Seq SS over Total
  std::array<double, kInteractionRows> R2adj{};  // Adj SS over Total
};

// What the table needs of the design, fixed for the run. The additive model
// XA + XB has the A + B level indicators as its columns; `inverse` is a
// generalised inverse of their cross-product matrix: the columns that depend
// on earlier ones (the last XB level of every connected block of cells) are
// left out and the rest inverted.
struct InteractionDesign {
  int32_t levels = 0;           // A + B
  int32_t rank = 0;             // of the additive model: A + B - connected blocks
  int32_t filledCells = 0;      // cells with individuals
  std::vector<double> inverse;  // levels x levels
};

// Most levels of the two factors together that the table is computed for:
// the inverse is found once in levels^3 steps, every pass costs levels^2.
constexpr int32_t kMaxInteractionLevels = 1000;

InteractionDesign makeInteractionDesign(const Design& design);

// The table of one pass from its within-group sums and the sums between
// levels (sums.cross, see GroupSums). With D_ij the sum of distances from
// the members of level i to those of level j, the additive model leaves
//   Res = (sum over i, j of inverse_ij D_ij) / 2
// within it, so that XB after XA is W_A - Res, XA after XB is W_B - Res, and
// the interaction Res - SS_Error (W_A, W_B: within levels of XA, of XB).
void computeInteractionStats(InteractionStats& stats, const Design& design,
                             const InteractionDesign& model, const GroupSums& sums);

// Effect sizes of the rows of the table with interaction (XA, XB, XA:XB,
// Residual): R2 of the row's Seq SS and of its Adj SS (over Total SS), and
// omega squared, the share of variation corrected for chance,
//   omega2 = (Adj SS - df MS_Residual) / (SS_Total + MS_Residual).
// A row without degrees of freedom (a factor the design cannot separate from
// the other, an interaction that empty cells leave no room for) has none.
struct RowEffects {
  bool defined = false;
  double r2Seq = 0;
  double r2Adj = 0;
  double omega2 = 0;  // not for Residual (NaN)
};

// Phi_ST of a one-way analysis of molecular variance, for a design whose
// other factor has a single level: with k levels of sizes n_i,
//   n0 = (N - sum n_i^2 / N) / (k - 1),
//   sigma2_among = (MS_among - MS_within) / n0,
//   Phi_ST = sigma2_among / (sigma2_among + MS_within).
struct OneWayPhi {
  int factor = -1;  // XA or XB; -1: the design has two factors (or none)
  double n0 = 0;
  double sigma2Among = 0;
  double sigma2Within = 0;
  double phiST = 0;
};

struct Effects {
  std::array<RowEffects, 4> rows;  // IntXA, IntXB, IntXAB, IntResidual
  OneWayPhi phi;
};

Effects computeEffects(const InteractionStats& stats, const Design& design);

// How the factors' levels nest: every level of XB within a single level of
// XA (each has individuals in one level of the other), or the reverse. Both
// factors need two levels or more; when both nest, XB within XA is named.
enum class Nesting { Crossed, BWithinA, AWithinB };
Nesting nestingOf(const Design& design);

}  // namespace tevrol
