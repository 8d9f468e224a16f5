/*
 * Walks folders with readdir and fstatat to collect files matching shell-style masks into a
 * TFilesList, and keeps that list's case-insensitive name index. FindFiles splits both comma texts
 * and runs a Search for each folder and mask. Search lists each folder once in byte order, adds
 * matching regular files, asks the callback after every match and every recursive step, and enters
 * real subfolders only after the current folder is done. TFilesList keeps records in the order
 * they were added, plus a vector of folded name and position kept sorted, so that name lookups use
 * binary search.
 */
#include "platform/files/file_search.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <glib.h>

#include <algorithm>
#include <stdexcept>

#include "platform/files/paths.h"
#include "platform/handle.h"
#include "platform/text/text.h"

namespace qerlin::platform {

namespace {

using DirPtr = Handle<DIR, closedir>;

// The form in which names are compared without regard to case: Unicode case folding for UTF-8
// names, ASCII lower case for the rest (a Linux file name may be any bytes).
std::string FoldName(std::string_view name) {
  // Case folding covers letters beyond ASCII; invalid UTF-8 cannot go through GLib's folding, so
  // only its ASCII letters change.
  if (g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr)) {
    gchar* folded = g_utf8_casefold(name.data(), static_cast<gssize>(name.size()));
    std::string result(folded);
    g_free(folded);
    return result;
  }
  std::string result(name);
  for (char& c : result) c = LowerAscii(c);
  return result;
}

std::string_view FileNameOf(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

struct Entry {
  std::string name;
  bool realFolder = false;   // a folder, not a link to one
  bool regularFile = false;  // a regular file, directly or through a link
  TSearchRec rec;
};

// The entries of `folder` ("" is the working folder) without "." and "..", in name order.
std::vector<Entry> ListFolder(const std::string& folder) {
  std::vector<Entry> entries;
  DirPtr dir(opendir(folder.empty() ? "." : folder.c_str()));
  if (!dir) return entries;
  const int fd = dirfd(dir.get());
  while (const dirent* d = readdir(dir.get())) {
    const std::string name = d->d_name;
    if (name == "." || name == "..") continue;
    Entry entry;
    entry.name = name;
    struct stat own {};
    // An entry that cannot be stat'ed, for instance one removed after readdir, is skipped.
    if (fstatat(fd, name.c_str(), &own, AT_SYMLINK_NOFOLLOW) != 0) continue;
    entry.realFolder = S_ISDIR(own.st_mode);
    struct stat target = own;
    // A broken link keeps the link's own status, so it is never taken for a regular file.
    if (S_ISLNK(own.st_mode) && fstatat(fd, name.c_str(), &target, 0) != 0) target = own;
    entry.regularFile = S_ISREG(target.st_mode);
    entry.rec.Name = name;
    entry.rec.Size = static_cast<int64_t>(target.st_size);
    entry.rec.LastWriteNs =
        static_cast<int64_t>(target.st_mtim.tv_sec) * 1000000000 + target.st_mtim.tv_nsec;
    entry.rec.FindData = target;
    entries.push_back(std::move(entry));
  }
  // Plain byte comparison, so upper-case names sort before lower-case ones.
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.name < b.name; });
  return entries;
}

bool MatchesMask(const std::string& mask, const std::string& name) {
  // "*.*" becomes "*" so that names without a dot match too.
  const char* pattern = mask == "*.*" ? "*" : mask.c_str();
  return fnmatch(pattern, name.c_str(), FNM_CASEFOLD) == 0;
}

class Search {
 public:
  Search(TFilesList& list, const FindFilesCallback& callback) : list_(list), callback_(callback) {}

  // One mask in one folder (`folder` ends in "/" or is empty), then its subfolders.
  bool run(const std::string& mask, const std::string& folder, bool recursive) {
    const std::vector<Entry> entries = ListFolder(folder);
    for (const Entry& entry : entries) {
      if (!MatchesMask(mask, entry.name)) continue;
      // The callback runs for every mask match, including folders and dot names that are not
      // added.
      if (entry.regularFile && !entry.name.starts_with('.'))
        list_.AddFile(folder + entry.name, entry.rec);
      if (stops(folder + entry.name)) return false;
    }
    if (!recursive) return true;
    std::vector<std::string> subfolders;
    for (const Entry& entry : entries) {
      if (entry.name.starts_with('.')) continue;  // hidden entries are not listed here
      if (entry.realFolder) subfolders.push_back(entry.name);
      // For an entry that is not a real folder, the callback gets the current folder again, so it
      // is asked once for each entry.
      if (stops(entry.realFolder ? folder + entry.name : folder)) return false;
    }
    // Subfolders are entered only after the loop above, so every callback for this folder comes
    // first.
    for (const std::string& name : subfolders)
      if (!run(mask, folder + name + "/", true)) return false;
    return true;
  }

 private:
  bool stops(const std::string& path) const { return callback_ && callback_(path); }

  TFilesList& list_;
  // This is a reference to the caller's callback, so a Search must not outlive the FindFiles call.
  const FindFilesCallback& callback_;
};

}  // namespace

const TFilesListRec& TFilesList::GetItems(int index) const {
  if (index < 0 || index >= Count()) throw std::out_of_range("file list index out of range");
  return *FList[static_cast<size_t>(index)];
}

void TFilesList::AddFile(std::string fullPath, TSearchRec searchRec) {
  // The position is read before the push, so it is the index the new record gets.
  const int position = Count();
  std::string key = FoldName(FileNameOf(fullPath));
  FList.push_back(std::make_unique<TFilesListRec>(std::move(fullPath), std::move(searchRec)));
  // Before any equal names, so that the newest of a name is found first.
  auto at =
      std::lower_bound(FSortList.begin(), FSortList.end(), key,
                       [](const auto& entry, const std::string& k) { return entry.first < k; });
  FSortList.insert(at, {std::move(key), position});
}

int TFilesList::IndexOf(std::string_view fullPath) const {
  for (size_t i = 0; i < FList.size(); ++i)
    if (EqualsIgnoreAsciiCase(FList[i]->FullPath(), fullPath)) return static_cast<int>(i);
  return -1;
}

std::vector<int> TFilesList::IndexAllOfByFileName(std::string_view fileName) const {
  const std::string key = FoldName(fileName);
  auto [first, last] =
      std::equal_range(FSortList.begin(), FSortList.end(), std::pair<std::string, int>{key, 0},
                       [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<int> positions;
  for (auto it = first; it != last; ++it) positions.push_back(it->second);
  return positions;
}

int TFilesList::IndexOfByFileName(std::string_view fileName) const {
  const std::vector<int> all = IndexAllOfByFileName(fileName);
  return all.empty() ? -1 : all.front();
}

int TFilesList::IndexOfYoungestFile(std::string_view fileName) const {
  int youngest = -1;
  for (int position : IndexAllOfByFileName(fileName)) {
    if (youngest < 0 ||
        GetItems(position).SearchRec().LastWriteNs > GetItems(youngest).SearchRec().LastWriteNs)
      youngest = position;
  }
  return youngest;
}

bool FindFiles(std::string_view masks, std::string_view directories, TFilesList* list,
               const FindFilesCallback& callback, bool recursive) {
  if (list == nullptr || masks.empty()) return true;
  Search search(*list, callback);
  const std::vector<std::string> maskItems = SplitCommaText(masks);
  for (const std::string& directory : SplitCommaText(AddPathDelimiter(directories))) {
    const std::string folder = AddPathDelimiter(directory);
    for (const std::string& mask : maskItems)
      if (!search.run(mask, folder, recursive)) return false;
  }
  return true;
}

}  // namespace qerlin::platform
