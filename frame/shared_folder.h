// The rules an output keeps in a folder that every user may write to and that has the sticky bit
// (such as /tmp): a name there may have been planted by another user, so a symbolic link there is
// followed only when it belongs to the user running the program or to the folder's owner, and a
// file there (of any kind) is written or replaced only when it belongs to one of them. Anything
// else is refused with EACCES before anything is touched. The rules hold whatever the system's
// own settings for such folders are, since the output layer follows links itself.
#pragma once

#include <sys/stat.h>

#include <string>

#include "file.h"

// Whether an entry owned by `owner` may be followed, written or removed in the folder whose status
// is `folder`, by the rule above: always, but in a folder every user may write to that has the
// sticky bit, only when it belongs to the user running the program or to the folder's owner.
// The one rule for files, links and folders alike.
bool TrustedIn(const struct stat& folder, uid_t owner);

// The name an output finally goes to: `path` with every symbolic link along it resolved, in the
// last component and in the folders before it, each link checked by the rule above in the folder
// that holds it. The last component of the result is not a link (or names nothing yet). A name
// that cannot be resolved further (a missing folder, a link to a name that is not a path, such as
// a pipe's in /proc) is returned as far as it went, for the open that follows to fail or go on.
FileResult ResolveTrustedName(const std::string& path, std::string& name);

// Whether what stands at `name` (not followed) may be written or replaced by the rule above;
// nothing there may always be made.
FileResult CheckReplaceable(const std::string& name);
