// hosts/hub-server/demo_layout.cpp: copies the shipped pages and demo data into the working folder.
#include "demo_layout.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "library.h"

namespace {

// Lays the installed demo files out in the current folder. LayOutDemo creates the file directory,
// refreshes pages and attribute files through CopyTreeRefreshing, then copies the hub and sites
// files only where they are absent. CopyTreeRefreshing descends into subfolders and hands stale
// files to copyFile, which gives each copy its source's modification time, the value the next
// staleness test compares. ATTRLIB and glb_site.txt are relative names, so the working folder must
// be set before the call. The first failure ends the layout with its message in error.
bool exists(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0;
}

// Nanoseconds count only when the seconds are equal. Equal times give false, so a copy that
// carries its source's time is not copied again.
bool newer(const timespec& a, const timespec& b) {
  return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

// True when target is missing or older than source.
bool stale(const struct stat& source, const std::string& target) {
  struct stat status;
  return stat(target.c_str(), &status) != 0 || newer(source.st_mtim, status.st_mtim);
}

// Creates path and its missing parents. 0, or 1 with error set.
int makeFolders(const std::string& path, std::string* error) {
  // Each slash or the end of the path closes one prefix: "a/b/c" makes "a", "a/b" and "a/b/c".
  // Starting at 1 keeps the leading slash of an absolute path from yielding an empty name.
  for (size_t at = 1; at <= path.size(); ++at) {
    if (at != path.size() && path[at] != '/') continue;
    std::string part = path.substr(0, at);
    if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) {
      *error = "cannot create " + part + ": " + strerror(errno);
      return 1;
    }
  }
  return 0;
}

int copyFile(const std::string& from, const std::string& to, std::string* error) {
  int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    *error = "cannot read " + from + ": " + strerror(errno);
    return 1;
  }
  // The partial file sits beside the target, so the rename stays within one file system and
  // replaces the old copy in a single step.
  std::string partial = to + ".partial";
  int out = open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) {
    *error = "cannot write " + partial + ": " + strerror(errno);
    close(in);
    return 1;
  }
  char buffer[65536];
  ssize_t n;
  bool ok = true;
  while ((n = read(in, buffer, sizeof buffer)) > 0)
    if (write(out, buffer, static_cast<size_t>(n)) != n) ok = false;
  if (n < 0) ok = false;
  // The copy carries the source's time: "newer than the build's copy" then means edited here.
  struct stat source;
  // The time is set after the last write, because a write would move it to the present.
  if (fstat(in, &source) == 0) {
    const timespec times[2] = {source.st_atim, source.st_mtim};
    (void)futimens(out, times);  // without it the copy is refreshed by the next newer build only
  }
  close(in);
  // Closing can report a delayed write error, so it is checked before the rename puts the copy in
  // place.
  if (close(out) != 0) ok = false;
  if (!ok || rename(partial.c_str(), to.c_str()) != 0) {
    *error = "cannot write " + to + ": " + strerror(errno);
    (void)unlink(partial.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

std::string ShareFolder() {
  return ProgramFolder() + "/../share/ksh";
}

int CopyTreeRefreshing(const std::string& from, const std::string& to, std::string* error) {
  DIR* folder = opendir(from.c_str());
  if (folder == nullptr) {
    *error = "cannot read " + from + ": " + strerror(errno);
    return 1;
  }
  if (mkdir(to.c_str(), 0755) != 0 && errno != EEXIST) {
    *error = "cannot create " + to + ": " + strerror(errno);
    closedir(folder);
    return 1;
  }
  int rc = 0;
  while (struct dirent* entry = readdir(folder)) {
    // Skips hidden files and also "." and "..", which would otherwise make the recursion run into
    // itself or climb out of the tree.
    if (entry->d_name[0] == '.') continue;
    std::string source = from + "/" + entry->d_name, target = to + "/" + entry->d_name;
    struct stat status;
    if (stat(source.c_str(), &status) != 0) continue;
    // Subfolders are entered whatever their times, since a folder's own time does not show that a
    // file inside was edited.
    if (S_ISDIR(status.st_mode))
      rc = CopyTreeRefreshing(source, target, error);
    else if (S_ISREG(status.st_mode) && stale(status, target))
      rc = copyFile(source, target, error);
    // Leaves the loop rather than returning, so that the folder handle is still closed.
    if (rc != 0) break;
  }
  closedir(folder);
  return rc;
}

int LayOutDemo(const std::string& fileDirectory, const std::string& hubFile, std::string* error) {
  std::string share = ShareFolder();
  // Checked before anything is created, so a missing installation leaves the working folder
  // untouched.
  if (!exists(share + "/web")) {
    *error = "the demo files are missing (looked in " + share + ")";
    return 1;
  }
  const std::string& pages = fileDirectory;
  if (makeFolders(pages, error) != 0) return 1;
  if (CopyTreeRefreshing(share + "/web", pages, error) != 0) return 1;
  if (exists(share + "/demo/HTML") && CopyTreeRefreshing(share + "/demo/HTML", pages, error) != 0)
    return 1;
  if (exists(share + "/demo/attr") &&
      CopyTreeRefreshing(share + "/demo/attr", "ATTRLIB", error) != 0)
    return 1;
  // The demo data's own hub file when it ships one, else the host's: the local hub with sysadmin on
  // its Update list and viewer on its Query list.
  std::string hubs = exists(share + "/demo/kshxhubs.xml") ? share + "/demo/kshxhubs.xml"
                                                          : share + "/host/kshxhubs.xml";
  std::string target = pages + "/" + hubFile;
  if (!exists(target) && copyFile(hubs, target, error) != 0) return 1;
  std::string sites = share + "/demo/glb_site.txt";
  if (exists(sites) && !exists("glb_site.txt") && copyFile(sites, "glb_site.txt", error) != 0)
    return 1;
  return 0;
}

// A short or failed read gives an empty password, which the caller has to treat as a failure.
std::string MakePassword() {
  static const char kAlphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
  unsigned char bytes[16];
  std::string password;
  if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) return password;
  // The alphabet leaves out the look-alikes I, O, l, 0 and 1, which leaves 57 characters; the 1
  // subtracted is the terminating null. A byte of 200 gives 200 % 57 = 29, the letter f.
  for (unsigned char b : bytes) password.push_back(kAlphabet[b % (sizeof kAlphabet - 1)]);
  return password;
}
