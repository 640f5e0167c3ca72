// vornUserFile: the one way the program writes files in the user's folders
// (settings, tools document, console log). Files are created with mode 0600,
// whatever the umask, so other accounts on the machine cannot read them.
//
//   replace  writes the whole content to a new temporary file in the target's
//            folder, flushes and syncs it, then renames it over the target (and
//            syncs the folder). Readers see the old file or the new one, never a
//            part: a crash, a full disk or any other failure leaves the old file
//            whole and no temporary file behind.
//   append   adds bytes at the end of a file, creating it when missing; a file
//            that others could read is made 0600 first. A symbolic link in the
//            file's place is not followed, and a file the user does not own or
//            that is no plain file (a FIFO, a device) is refused: nothing is
//            written.
//   removeLeftovers  deletes the temporary files a replace killed mid-write
//            left in a folder (the program calls it at start on its own
//            folders): only names of replace's own pattern, only the user's
//            plain files, and only those older than `minAgeSeconds`, so a save
//            under way in another copy of the program is left to finish.
//
// Failures are return values; `error` (when given) receives a text naming the
// file and the system's reason. The folder must exist: creating folders (0700)
// is the caller's business (see QLNUserFolders).
//
// Any thread. Two writers replacing the same file at once each leave a whole
// file (the last rename wins).
//
// setSync replaces the call that syncs a written file (fsync) for the whole
// process: tests stand in a slow or failing disk with it; null restores fsync.
// The program never sets it.
#pragma once

#include <string>

class vornUserFile {
public:
    static constexpr unsigned kFileMode = 0600;
    // fsync's shape: 0, or -1 with errno set.
    using SyncCall = int (*)(int fd);
    static void setSync(SyncCall sync);

    vornUserFile() = delete;

    static bool replace(const std::string& path, const std::string& content, std::string* error = nullptr);
    static bool append(const std::string& path, const std::string& content, std::string* error = nullptr);
    // The number of files removed (0 when the folder cannot be read).
    static int removeLeftovers(const std::string& folder, long minAgeSeconds = kLeftoverAgeSeconds);
    // Far longer than any save takes, even on a slow disk.
    static constexpr long kLeftoverAgeSeconds = 60;
    // The temporary name's prefix; mkostemp fills kTemporarySuffix characters after it.
    static constexpr const char* kTemporaryPrefix = ".qln-";
    static constexpr size_t kTemporarySuffix = 6;
};
