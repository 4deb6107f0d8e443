// The folder a bands run writes its layers to: made with the folders missing before it, held by
// one run at a time (a lock on the folder itself, so nothing is created in it to hold it), and,
// once a run is complete, rid of the layers the suite's earlier run there wrote and this one did not.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "file.h"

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

// The hidden file in a layer folder that lists the layers the suite's last run there wrote, one
// "<inode> <leaf name>" line each: the only layers a later run removes.
inline constexpr const char* kLayerList = ".pcmsuite-layers";

// What TidyLayers did, by leaf name: the earlier run's layers removed, those that could not be,
// and why the new list could not be written, when it could not.
struct LayerTidy {
  std::vector<std::string> removed;
  std::vector<std::string> kept;
  std::string unrecorded;
};

// Once a run has written its layers (`written`, leaf names) in `dir`: removes the layers that the
// list (kLayerList) says an earlier run wrote and this one did not, then lists this run's own.
// A listed layer goes only while it is still the very file that run wrote (a regular file, same
// inode), is not the file the open input `inputfd` reads, whatever name reached it (the device
// and inode of the descriptor are compared), and, in a shared sticky folder, is the runner's own.
// Files the list does not name (a user's own cut1.wav, a folder of an older version's layers) are
// never touched. The list is read and written through `io`.
LayerTidy TidyLayers(const std::string& dir, const std::set<std::string>& written, int inputfd, FileIo& io);
