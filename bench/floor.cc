// The I/O that any download counter must do for an Opus log, and nothing
// more: the denominator of zorvik's benchmark ratio. For each "OPUS DL" entry
// in the first 80 columns of a line it maps the drive (ZORVIK_DRIVE_<letter>),
// resolves each path component (exact name first, else a case-blind scan of
// the directory), checks the file and its FILES.BBS exist, reads the list
// whole and writes the same bytes back through a temp file, fsync and rename.
//
// usage: floor LOG

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace {

bool read_whole(const std::string& path, std::string& bytes) {
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = fstat(fd, &st) == 0;
  bytes.resize(ok ? static_cast<std::size_t>(st.st_size) : 0);
  for (std::size_t done = 0; ok && done < bytes.size();) {
    ssize_t n = read(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) ok = false;
    else done += static_cast<std::size_t>(n);
  }
  return close(fd) == 0 && ok;
}

bool write_synced(const std::string& path, const std::string& bytes) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  bool ok = true;
  for (std::size_t done = 0; ok && done < bytes.size();) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) ok = false;
    else done += static_cast<std::size_t>(n);
  }
  ok = ok && fsync(fd) == 0;
  return close(fd) == 0 && ok;
}

// DIR/NAME as it stands on disk, if it exists in any letter case.
std::optional<std::string> resolve(const std::string& dir, const std::string& name) {
  struct stat st {};
  if (stat((dir + '/' + name).c_str(), &st) == 0) return dir + '/' + name;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return std::nullopt;
  std::optional<std::string> found;
  while (dirent* e = readdir(d)) {
    if (strcasecmp(e->d_name, name.c_str()) == 0) {
      found = dir + '/' + e->d_name;
      break;
    }
  }
  closedir(d);
  return found;
}

// Rewrites the list beside the file named by the DOS path; false if the
// drive, the file or the list is missing or the rewrite failed.
bool count(std::string_view dos_path) {
  if (dos_path.size() < 3 || dos_path[1] != ':' || dos_path[2] != '\\') return false;
  const char* root = std::getenv((std::string("ZORVIK_DRIVE_") + dos_path[0]).c_str());
  if (root == nullptr) return false;
  std::string dir = root;
  std::optional<std::string> file;
  for (std::size_t at = 3;;) {
    std::size_t end = dos_path.find('\\', at);
    std::string part(dos_path.substr(at, end == std::string_view::npos ? end : end - at));
    std::optional<std::string> found = resolve(dir, part);
    if (!found) return false;
    if (end == std::string_view::npos) {
      file = found;
      break;
    }
    dir = *found;
    at = end + 1;
  }
  std::optional<std::string> list = resolve(dir, "FILES.BBS");
  std::string bytes;
  if (!file || !list || !read_whole(*list, bytes)) return false;
  std::string temp = *list + ".floor-" + std::to_string(getpid()) + ".tmp";
  return write_synced(temp, bytes) && rename(temp.c_str(), list->c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: floor LOG\n");
    return 2;
  }
  std::string log;
  if (!read_whole(argv[1], log)) {
    std::perror(argv[1]);
    return 1;
  }
  long entries = 0, rewritten = 0;
  for (std::size_t start = 0; start < log.size();) {
    std::size_t end = log.find('\n', start);
    if (end == std::string::npos) end = log.size();
    std::string_view line(log.data() + start, std::min<std::size_t>(end - start, 80));
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::size_t at = line.find("OPUS DL");
    if (at == std::string_view::npos || at + 10 >= line.size()) continue;
    std::string_view path = line.substr(at + 10, 64);
    path = path.substr(0, path.find(' '));
    ++entries;
    if (count(path)) ++rewritten;
  }
  std::printf("floor: %ld download entries, %ld lists rewritten\n", entries, rewritten);
  return 0;
}
