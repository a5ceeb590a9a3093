/*
 * Renders the difference between two texts as unified diff hunks. Both texts are cut into lines,
 * the two line lists become one ordered run of same, removed and added steps, and a pass over
 * those steps groups nearby changes into hunks and prints them. Steps carry indexes and lines are
 * views, so the line vectors and the caller's bytes must outlive the printing.
 */
#include "counting/unified_diff.h"

#include <algorithm>
#include <vector>

namespace zorvik::counting {
namespace {

struct Line {
  std::string_view text;  // without its LF
  bool lineFeed = true;
  // Compares lineFeed too, so a last "B" without LF differs from "B" with one and is shown as a
  // change.
  bool operator==(const Line&) const = default;
};

// A closing LF starts no further line: "A\nB\n" gives two lines, and empty input gives none.
std::vector<Line> splitLines(std::string_view bytes) {
  std::vector<Line> lines;
  while (!bytes.empty()) {
    std::size_t end = bytes.find('\n');
    if (end == std::string_view::npos) {
      lines.push_back({bytes, false});
      break;
    }
    lines.push_back({bytes.substr(0, end), true});
    bytes.remove_prefix(end + 1);
  }
  return lines;
}

// One step of the edit from the old lines to the new.
struct Step {
  enum Kind { kSame, kRemoved, kAdded } kind;
  // An added step still needs oldIndex, and a removed one newIndex: a hunk's header takes both
  // from its first step.
  std::size_t oldIndex;
  std::size_t newIndex;
};

std::vector<Step> editSteps(const std::vector<Line>& old, const std::vector<Line>& now) {
  std::size_t prefix = 0;
  while (prefix < old.size() && prefix < now.size() && old[prefix] == now[prefix]) ++prefix;
  std::size_t suffix = 0;
  // Bounded by what the prefix left, or a line could count twice: from A, A to A the prefix is 1
  // and the suffix must stay 0.
  while (suffix < old.size() - prefix && suffix < now.size() - prefix &&
         old[old.size() - 1 - suffix] == now[now.size() - 1 - suffix]) {
    ++suffix;
  }
  std::vector<Step> steps;
  for (std::size_t i = 0; i < prefix; ++i) steps.push_back({Step::kSame, i, i});
  const std::size_t oldEnd = old.size() - suffix;
  const std::size_t newEnd = now.size() - suffix;
  if (oldEnd - prefix == newEnd - prefix) {
    // Paired in place: each run of changed lines is removed, then added.
    std::size_t i = prefix;
    while (i < oldEnd) {
      if (old[i] == now[i]) {
        steps.push_back({Step::kSame, i, i});
        ++i;
        continue;
      }
      std::size_t end = i;
      while (end < oldEnd && !(old[end] == now[end])) ++end;
      for (std::size_t k = i; k < end; ++k) steps.push_back({Step::kRemoved, k, k});
      for (std::size_t k = i; k < end; ++k) steps.push_back({Step::kAdded, k, k});
      i = end;
    }
  } else {
    // From A, B, C to A, D the prefix is 1 and the suffix 0: B and C are removed at new index 1,
    // then D is added at old index 3.
    for (std::size_t k = prefix; k < oldEnd; ++k) steps.push_back({Step::kRemoved, k, prefix});
    for (std::size_t k = prefix; k < newEnd; ++k) steps.push_back({Step::kAdded, oldEnd, k});
  }
  for (std::size_t i = 0; i < suffix; ++i) {
    steps.push_back({Step::kSame, oldEnd + i, newEnd + i});
  }
  return steps;
}

// `start` counts from 0: (2, 7) gives "3,7", (0, 1) gives "1" and (0, 0) gives "0,0".
std::string range(std::size_t start, std::size_t count) {
  // diff -u: the first line's number (the line before, for none) and the count.
  std::string text = std::to_string(count == 0 ? start : start + 1);
  if (count != 1) {
    text += ',';
    text += std::to_string(count);
  }
  return text;
}

void appendLine(std::string& diff, char mark, const Line& line) {
  diff += mark;
  diff += line.text;
  diff += '\n';
  if (!line.lineFeed) diff += "\\ No newline at end of file\n";
}

}  // namespace

std::string unifiedDiff(std::string_view path, std::string_view before, std::string_view after) {
  // Without this, equal texts would yield the two header lines with no hunk.
  if (before == after) return {};
  const std::vector<Line> old = splitLines(before);
  const std::vector<Line> now = splitLines(after);
  const std::vector<Step> steps = editSteps(old, now);
  constexpr std::size_t kContext = 3;

  std::string diff = "--- " + std::string(path) + "\n+++ " + std::string(path) + "\n";
  std::size_t i = 0;
  while (i < steps.size()) {
    if (steps[i].kind == Step::kSame) {
      ++i;
      continue;
    }
    // A hunk: from up to three same lines before the first change to three
    // after the last, taking in changes closer than twice that.
    std::size_t start = i >= kContext ? i - kContext : 0;
    while (start < i && steps[start].kind != Step::kSame) ++start;
    std::size_t end = i;
    for (;;) {
      while (end < steps.size() && steps[end].kind != Step::kSame) ++end;
      std::size_t same = end;
      while (same < steps.size() && steps[same].kind == Step::kSame) ++same;
      // Six same lines between changes are joined into one hunk; seven end it.
      if (same < steps.size() && same - end <= 2 * kContext) {
        end = same;
        continue;
      }
      // `same` caps the context where fewer than three lines remain.
      end = std::min(end + kContext, same);
      break;
    }
    // Same lines count on both sides, so the two counts differ only by the removed and added ones.
    std::size_t oldCount = 0;
    std::size_t newCount = 0;
    for (std::size_t k = start; k < end; ++k) {
      if (steps[k].kind != Step::kAdded) ++oldCount;
      if (steps[k].kind != Step::kRemoved) ++newCount;
    }
    const Step& first = steps[start];
    diff +=
        "@@ -" + range(first.oldIndex, oldCount) + " +" + range(first.newIndex, newCount) + " @@\n";
    for (std::size_t k = start; k < end; ++k) {
      switch (steps[k].kind) {
        case Step::kSame:
          appendLine(diff, ' ', old[steps[k].oldIndex]);
          break;
        case Step::kRemoved:
          appendLine(diff, '-', old[steps[k].oldIndex]);
          break;
        case Step::kAdded:
          appendLine(diff, '+', now[steps[k].newIndex]);
          break;
      }
    }
    // At least four same lines remain before any next change, so its three lines of leading
    // context cannot repeat those just printed.
    i = end;
  }
  return diff;
}

}  // namespace zorvik::counting
