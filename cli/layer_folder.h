// The folder a bands run writes its layers to: made with the folders missing before it, held by
// one run at a time (a lock on the folder itself, so nothing is created in it to hold it), and
// left holding only this run's layers once the run is complete.
#pragma once

#include <set>
#include <string>

// Makes `dir` and any missing folder before it (as mkdir -p); false with `reason` ("cannot create:
// ...") when one cannot be made, a name on the way is not a folder, or a link on the way is one
// the shared-folder rule does not follow (shared_folder.h: another user's in a sticky folder).
bool MakeFolders(const std::string& dir, std::string& reason);

// Whether `leaf` is the name of a layer file: "cut" or "output", a level number, and the
// extension of a format the suite writes (cut3.wav, output0.flac, ...).
bool IsLayerName(const std::string& leaf);

class FolderLock {
 public:
  FolderLock() = default;
  ~FolderLock();
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

  // Takes the folder's exclusive lock without waiting. False with `busy` when another run holds
  // it, or with `reason` when the folder cannot be opened.
  bool Take(const std::string& dir, bool& busy, std::string& reason);

 private:
  int fd_ = -1;
};

// Removes from `dir` every layer file (IsLayerName) whose name is not in `written` (leaf names):
// the layers of an earlier run that this one did not write. Other files are never touched, nor
// anything but regular files and links; in a shared sticky folder only the files the
// shared-folder rule trusts go (shared_folder.h). The names that could not be removed are returned.
std::set<std::string> RemoveOtherLayers(const std::string& dir, const std::set<std::string>& written);
