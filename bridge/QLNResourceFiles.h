// The resources folder and the reading of files from it: the internal host's
// static files, the MIME table and the back end's data files
// ("QuillonResources/avgracetimes.json", ...) are all read here.
//
// These are the shell's resource helpers, which the bridge is the first to
// need. On this Linux build the resources folder is the executable's folder
// followed by "/Resources" unless the program or a test has named another
// folder with SetResourceDir (the repository's "resources" folder holds
// "QuillonResources/").
//
// LoadBinaryResource opens exactly the folder, "/" and the name it is given; it
// makes no check of the name and serves the program's own data files.
// LoadResourceInside is for names taken from outside text (the static file
// path): it serves only files that lie inside the folder. ShareResourceInside
// is LoadResourceInside for the pages' files: one immutable copy of a file
// serves every reader that holds it at once, so the memory for a file does not
// grow with its readers.
//
// Threads: any thread; the folder is read and set under a lock, and the shared
// copies are found and made under another.
#pragma once

#include <memory>
#include <string>

namespace client {

// Writes the resources folder (no "/" at its end) into `dir`; always true.
bool GetResourceDir(std::string& dir);
// Makes `dir` the resources folder from now on (a "/" at its end is dropped).
void SetResourceDir(const std::string& dir);
// Appends the whole file at the resources folder, "/" and `resource_name` to
// `resource_data` (not cleared first), reading in chunks of 65536 bytes. False,
// leaving `resource_data` untouched, when the file cannot be opened or read.
bool LoadBinaryResource(const char* resource_name, std::string& resource_data);
// Appends the file at `relative_path` below the resources folder to
// `resource_data` when, with every link resolved, it is a regular file inside
// the (resolved) folder. The file is opened once, by that resolved location,
// one component at a time from the folder with links refused (O_NOFOLLOW): a
// link swapped in after the check makes the open fail rather than lead out of
// the folder. A FIFO or device is never opened for blocking. False, leaving
// `resource_data` untouched, otherwise; errno is then EMFILE or ENFILE when the
// file could not be opened for want of descriptors.
bool LoadResourceInside(const std::string& relative_path, std::string& resource_data);
// The file LoadResourceInside would read, as a copy shared with every other
// caller that holds one of the same file: while any holder keeps it, the file
// (unchanged: same inode, size and times) is not read again, and once none
// does it is freed. A changed file is read afresh (holders of the old copy keep
// theirs). Null, with errno as LoadResourceInside leaves it, when the file is
// not served.
std::shared_ptr<const std::string> ShareResourceInside(const std::string& relative_path);

}  // namespace client
