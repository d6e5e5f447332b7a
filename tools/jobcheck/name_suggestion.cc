/*
 * Picks from a list of known names the one nearest to a mistyped name, by edit distance with case
 * ignored; a name that begins the other also counts as near.
 */
#include "tools/jobcheck/name_suggestion.h"

#include <algorithm>
#include <cctype>
#include <climits>

namespace {

constexpr int kMaxEdits = 3;
constexpr size_t kMinPrefix = 4;

char folded(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

bool is_prefix(const std::string& shorter, const std::string& longer) {
  if (shorter.size() < kMinPrefix || shorter.size() > longer.size()) return false;
  for (size_t i = 0; i < shorter.size(); ++i) {
    if (folded(shorter[i]) != folded(longer[i])) return false;
  }
  return true;
}

}  // namespace

int edit_distance(const std::string& a, const std::string& b) {
  std::vector<int> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = static_cast<int>(j);
  for (size_t i = 1; i <= a.size(); ++i) {
    // One row serves for the whole table: diagonal keeps the old row[j - 1] after it is
    // overwritten.
    int diagonal = row[0];
    row[0] = static_cast<int>(i);
    for (size_t j = 1; j <= b.size(); ++j) {
      int above = row[j];
      int cost = folded(a[i - 1]) == folded(b[j - 1]) ? 0 : 1;
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + cost});
      diagonal = above;
    }
  }
  return row[b.size()];
}

std::string nearest_name(const std::string& name, const std::vector<std::string>& known) {
  std::string best;
  int best_distance = INT_MAX;
  for (const std::string& k : known) {
    int d = edit_distance(name, k);
    // A prefix passes beyond kMaxEdits: "stdout" is nine edits from "stdout_filename". On a tie
    // the earlier name stays.
    bool close = d <= kMaxEdits || is_prefix(name, k) || is_prefix(k, name);
    if (close && d < best_distance) {
      best = k;
      best_distance = d;
    }
  }
  return best;
}
