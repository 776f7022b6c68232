// DOS drives A to L as host directories: create, write and close the way DOS
// does, except that a replaced file stays whole until the new one is complete.
#include "emulated_pc/dos_drives.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

namespace {

// The cast keeps bytes above 0x7F from reaching std::toupper as negative values, for which its
// result is undefined.
std::string upperCase(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return text;
}

// A DOS file name without a directory: up to 8 characters, a point and up to
// 3 more, none of them a separator or a character DOS refuses in names.
bool isPlainDosName(const std::string& name) {
    // Without a point the search gives npos, and the base is then the whole name.
    const std::size_t point = name.find('.');
    const std::string base = name.substr(0, point);
    const std::string extension = point == std::string::npos ? "" : name.substr(point + 1);
    // The base ends at the first point, so a second one lands in the extension. "A.B.C" gives the
    // extension "B.C", which is short enough and is refused only by the search for a point. "A."
    // passes with an empty extension.
    if (base.empty() || base.size() > 8 || extension.size() > 3 ||
        extension.find('.') != std::string::npos) {
        return false;
    }
    for (char c : name) {
        const auto u = static_cast<unsigned char>(c);
        // The slash is in the list so that a name cannot lead out of its mapped directory. Bytes
        // from 0x80 up are accepted.
        if (u < 0x21 || u == 0x7F || std::strchr("\"*+,/:;<=>?[\\]|", c) != nullptr) {
            return false;
        }
    }
    return true;
}

// The entry of `directory` that DOS would take for `name`: an existing file
// whose name differs only in case is the same file.
std::string entryFor(const std::string& directory, const std::string& name) {
    // An unreadable directory is no error here: the name goes back unchanged, and the caller's own
    // file calls meet whatever is wrong.
    DIR* dir = ::opendir(directory.c_str());
    if (dir == nullptr) {
        return name;
    }
    std::string found = name;
    // An exact match wins wherever readdir lists it, since the order of entries is not defined. If
    // only other spellings exist, the first one listed is kept. `name` must already be in upper
    // case for the comparison to work.
    bool exact = false;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string candidate = entry->d_name;
        if (candidate == name) {
            exact = true;
        } else if (!exact && found == name && upperCase(candidate) == name) {
            found = candidate;
        }
    }
    ::closedir(dir);
    return exact ? name : found;
}

// A rename changes the directory, not the file, so the directory needs its own fsync for the new
// name to survive a crash. Failure is ignored because the file is already in place.
void syncDirectory(const std::string& directory) {
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// Inode numbers are unique only within one device, so both must agree.
bool sameFile(const struct stat& a, const FileIdentity& b) {
    return a.st_dev == b.device && a.st_ino == b.inode;
}

}  // namespace

DosDrives::DosDrives(std::map<char, std::string> directories, TemporaryFileHook temporaryFiles)
    : directories_(std::move(directories)), temporaryFiles_(std::move(temporaryFiles)) {}

// Entries are only added, so a file stays protected for the life of this object, even after its
// disk is replaced in the drive.
void DosDrives::protect(const std::string& what, FileIdentity file) {
    protectedFiles_.push_back({what, file});
}

void DosDrives::protectEntry(const std::string& what, FileIdentity directory,
                             const std::string& name) {
    protectedEntries_.push_back({what, directory, name});
}

// The first check goes by identity. As stat follows links, a link with a harmless name that leads
// to a protected file is found too.
std::string DosDrives::protectedAt(const std::string& path) const {
    struct stat status {};
    if (::stat(path.c_str(), &status) == 0) {
        for (const ProtectedFile& file : protectedFiles_) {
            if (sameFile(status, file.identity)) {
                return file.what;
            }
        }
    }
    // The second check needs no existing file: it compares the directory by identity and the last
    // part of the path by exact spelling. A slash at position 0 would leave an empty directory, so
    // the root is written out.
    const std::size_t slash = path.rfind('/');
    const std::string directory = slash == 0 ? "/" : path.substr(0, slash);
    const std::string name = path.substr(slash + 1);
    if (::stat(directory.c_str(), &status) == 0) {
        for (const ProtectedEntry& entry : protectedEntries_) {
            if (sameFile(status, entry.directory) && entry.name == name) {
                return entry.what;
            }
        }
    }
    return {};
}

// The hook is called from here for files still open, so whatever it refers to must outlive this
// object.
DosDrives::~DosDrives() {
    abandonOpenFiles();
}

std::string DosDrives::hostPath(const char* dosName, std::string& why) const {
    const std::string full = dosName;
    // "C:" alone is too short: at least one character must follow the colon.
    if (full.size() < 3 || full[1] != ':') {
        why = "not a drive letter and a file name";
        return {};
    }
    const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(full[0])));
    const auto directory = directories_.find(letter);
    if (directory == directories_.end()) {
        why = "DOS drive ";
        why += letter;
        why += " is not mapped (use --dir ";
        why += letter;
        why += "=DIR)";
        return {};
    }
    const std::string given = full.substr(2);
    // The lookup uses the upper-case name, while the message quotes the name as it was given.
    const std::string name = upperCase(given);
    if (!isPlainDosName(name)) {
        why.assign(1, '"');
        why.append(given).append("\" is not a DOS file name");
        return {};
    }
    std::string path = directory->second;
    path.append(1, '/').append(entryFor(directory->second, name));
    return path;
}

// Every refusal comes before the temporary file is made, so a refused name leaves nothing on the
// disk. `handle` is set only on success.
bool DosDrives::create(const char* dosName, uint16_t& handle, std::string& why) {
    OpenFile file;
    file.dosName = dosName;
    file.finalPath = hostPath(dosName, why);
    if (file.finalPath.empty()) {
        return true;
    }
    struct stat existing {};
    // A directory in the way would otherwise be noticed only by the rename in close, after all the
    // data had been written. A missing file passes.
    if (::stat(file.finalPath.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode)) {
        why = file.finalPath + " exists and is not a file";
        return true;
    }
    const std::string input = protectedAt(file.finalPath);
    if (!input.empty()) {
        why = file.finalPath + " is " + input + ", which ksconv never writes over";
        return true;
    }
    const std::size_t slash = file.finalPath.rfind('/');
    // The temporary file lies beside its target because rename cannot cross file systems. For
    // "FS1.SC2" in /d the pattern is "/d/.FS1.SC2.ksconv-XXXXXX"; mkstemp replaces the X's in
    // place, so `pattern` then holds the real path.
    std::string pattern = file.finalPath.substr(0, slash + 1) + "." +
                          file.finalPath.substr(slash + 1) + ".ksconv-XXXXXX";
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) {
        why = std::string("cannot create a file in ") + file.finalPath.substr(0, slash) + ": " +
              std::strerror(errno);
        return true;
    }
    // The mask can be read only by setting it, hence the second call to put it back. mkstemp
    // creates files for the owner alone; this gives the usual mode, 0644 for a mask of 022.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    file.tempPath = pattern;
    file.fd = fd;
    if (temporaryFiles_) {
        temporaryFiles_(file.tempPath, true);
    }
    handle = nextHandle_++;
    open_[handle] = std::move(file);
    return false;
}

bool DosDrives::write(uint16_t handle, const uint8_t* data, uint16_t count, uint16_t& taken,
                      std::string& why) {
    taken = 0;
    const auto it = open_.find(handle);
    if (it == open_.end()) {
        why = "invalid handle";
        return true;
    }
    OpenFile& file = it->second;
    // One write may take only part. If 1000 of 4096 bytes go, the next round offers the remaining
    // 3096 from data + 1000. `taken` cannot pass `count`, so the cast below loses nothing.
    while (taken < count) {
        const ssize_t done = ::write(file.fd, data + taken, count - taken);
        if (done < 0 && errno == EINTR) {
            continue;
        }
        if (done <= 0) {
            why = done < 0 ? std::strerror(errno) : "the disk took nothing";
            // A full disk takes what it can and reports no failure, as DOS does.
            const bool full = done == 0 || errno == ENOSPC || errno == EDQUOT;
            // Bytes taken before the stop are in the file and count. On a full disk the result is
            // "not failed" with `why` filled, so callers must compare `taken` with `count`.
            file.bytes += taken;
            return !full;
        }
        taken = static_cast<uint16_t>(taken + done);
    }
    file.bytes += taken;
    return false;
}

// The order protects the older file: data reaches the disk first, then the name moves to it, then
// the directory is synced.
bool DosDrives::close(uint16_t handle, std::string& why) {
    const auto it = open_.find(handle);
    if (it == open_.end()) {
        why = "invalid handle";
        return true;
    }
    OpenFile& file = it->second;
    if (::fsync(file.fd) != 0 || ::close(file.fd) != 0) {
        why = std::strerror(errno);
        file.fd = -1;
        return true;  // the handle stays listed, and its file is removed at the end
    }
    file.fd = -1;
    // The rename replaces an older file in one step. If it fails, the entry stays in open_ and
    // abandonOpenFiles removes the temporary file.
    if (::rename(file.tempPath.c_str(), file.finalPath.c_str()) != 0) {
        why = std::string("cannot put the file in place: ") + std::strerror(errno);
        return true;
    }
    if (temporaryFiles_) {
        temporaryFiles_(file.tempPath, false);
    }
    syncDirectory(file.finalPath.substr(0, file.finalPath.rfind('/')));
    // `file` refers into open_, so its values are copied out before the erase.
    completed_.push_back({file.dosName, file.finalPath, file.bytes});
    open_.erase(it);
    return false;
}

// Only temporary paths are unlinked, never final ones. A descriptor of -1 marks a file that close
// has already dealt with, and the emptied map makes a second call do nothing.
void DosDrives::abandonOpenFiles() {
    for (auto& [handle, file] : open_) {
        if (file.fd >= 0) {
            ::close(file.fd);
        }
        ::unlink(file.tempPath.c_str());
        if (temporaryFiles_) {
            temporaryFiles_(file.tempPath, false);
        }
    }
    open_.clear();
}
