// Finding files by masks in folders, and the list of found files with an index by file name.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qerlin::platform {

// One entry as the folder listing found it.
struct TSearchRec {
  std::string Name;         // entry name, no folder
  int64_t Size = 0;         // bytes
  int64_t LastWriteNs = 0;  // last modification, nanoseconds since 1970-01-01 UTC
  struct stat FindData {};  // the file's status (of the file a link points to)
};

class TFilesListRec {
 public:
  TFilesListRec(std::string fullPath, TSearchRec searchRec)
      : FSearchRec(std::move(searchRec)), FFullPath(std::move(fullPath)) {}
  const TSearchRec& SearchRec() const { return FSearchRec; }
  // The folder with its trailing "/" followed by the entry name.
  const std::string& FullPath() const { return FFullPath; }

 private:
  TSearchRec FSearchRec;
  std::string FFullPath;
};

// Found files in the order they were added, with an index by file name (no folder) whose names
// compare without regard to letter case; among equal names the most recently added comes first.
class TFilesList {
 public:
  int Count() const { return static_cast<int>(FList.size()); }
  // Throws std::out_of_range for a position outside the list.
  const TFilesListRec& GetItems(int index) const;

  void AddFile(std::string fullPath, TSearchRec searchRec);

  // First position whose full path equals `fullPath` (ASCII letters without regard to case);
  // -1 when none.
  int IndexOf(std::string_view fullPath) const;
  // Position of the most recently added file of that name; -1 when none.
  int IndexOfByFileName(std::string_view fileName) const;
  // Positions of every file of that name, most recently added first.
  std::vector<int> IndexAllOfByFileName(std::string_view fileName) const;
  // Among the files of that name the one written last (on equal times the most recently
  // added); -1 when none.
  int IndexOfYoungestFile(std::string_view fileName) const;

 private:
  std::vector<std::unique_ptr<TFilesListRec>> FList;
  // Folded file name and position in FList, sorted by name.
  std::vector<std::pair<std::string, int>> FSortList;
};

// Receives each path the search looks at; true stops the whole search.
using FindFilesCallback = std::function<bool(const std::string& path)>;

// Adds to `list` every regular file (also one reached through a link) in the folders of the
// comma text `directories` whose name matches one of the comma text `masks` without regard to
// letter case ("*.*" matches every name). Names beginning with "." are never added, and a
// folder is never taken for a file. Entries come in name order: per folder item, per mask, the
// folder's matches, then, when `recursive`, each subfolder's matches for that mask, depth
// first; links to folders are not entered and folders beginning with "." are skipped.
//
// The callback gets the path of each entry that matches the mask, and in the recursive pass the
// path of each subfolder (the folder itself for an entry that is none). Nothing happens without
// a list or with an empty masks text. Returns false when the callback stopped the search; the
// files found until then stay in the list.
bool FindFiles(std::string_view masks, std::string_view directories, TFilesList* list,
               const FindFilesCallback& callback, bool recursive);

}  // namespace qerlin::platform
