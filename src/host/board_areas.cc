#include "host/board_areas.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <string_view>

#include "host/dos_name.h"

namespace zorvik::host {
namespace {

// The DOS path of a directory beneath a drive's: its components in
// capitals, '\' between them.
std::string areaOf(char letter, const std::filesystem::path& relative) {
  std::string area{letter, ':', '\\'};
  bool first = true;
  for (const std::filesystem::path& component : relative) {
    const std::string text = component.string();
    if (text.empty() || text == ".") continue;
    if (!first) area += '\\';
    first = false;
    for (char c : text) area += upcase(c);
  }
  return area;
}

// The directories beneath `root` that hold a FILES.BBS (in any case), by
// their DOS paths. Links to directories are not followed.
void collect(char letter, const std::string& root, std::set<std::string>& areas) {
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::path top(root);
  auto note = [&](const fs::path& directory) {
    const std::string area = areaOf(letter, directory.lexically_relative(top));
    areas.insert(area);
  };
  for (fs::recursive_directory_iterator walk(top, fs::directory_options::skip_permission_denied,
                                             error),
       end;
       !error && walk != end; walk.increment(error)) {
    const fs::directory_entry& entry = *walk;
    std::error_code typeError;
    if (entry.is_directory(typeError)) continue;
    if (equalIgnoringCase(entry.path().filename().string(), "FILES.BBS")) {
      note(entry.path().parent_path());
    }
  }
}

}  // namespace

std::vector<std::string> areasBeneath(char letter, const std::string& root) {
  std::set<std::string> areas;
  collect(letter, root, areas);
  return {areas.begin(), areas.end()};
}

}  // namespace zorvik::host
