// DOS drives A to L as host directories: create, write and close the way DOS
// does, except that a replaced file stays whole until the new one is complete.
#include "platform/host/dos_drives.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

namespace {

// Maps DOS names to host files and writes each new file under a temporary name until it is closed.
// create resolves the name through hostPath and opens the temporary file, write appends to it by
// handle, and close syncs it and renames it over the final name. Until that rename an older file
// keeps its contents. A handle still listed at destruction has its temporary file removed, and a
// small table of pending paths lets a signal handler do the same. The bool results are true on
// failure, with the reason in `why`.
std::string upperCase(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return text;
}

// A DOS file name without a directory: up to 8 characters, a point and up to
// 3 more, none of them a separator or a character DOS refuses in names.
bool isPlainDosName(const std::string& name) {
    // Splits at the first point. "A.B.C" gives the extension "B.C", which is short enough and is
    // refused only by the search for a second point.
    const std::size_t point = name.find('.');
    const std::string base = name.substr(0, point);
    const std::string extension = point == std::string::npos ? "" : name.substr(point + 1);
    if (base.empty() || base.size() > 8 || extension.size() > 3 ||
        extension.find('.') != std::string::npos) {
        return false;
    }
    for (char c : name) {
        const auto u = static_cast<unsigned char>(c);
        // The control-code test must come first: strchr would also match a zero byte, as the end
        // of its list. Codes from 0x80 up are accepted.
        if (u < 0x21 || u == 0x7F || std::strchr("\"*+,/:;<=>?[\\]|", c) != nullptr) {
            return false;
        }
    }
    return true;
}

// The entry of `directory` that DOS would take for `name`: an existing file
// whose name differs only in case is the same file.
std::string entryFor(const std::string& directory, const std::string& name) {
    DIR* dir = ::opendir(directory.c_str());
    if (dir == nullptr) {
        return name;
    }
    std::string found = name;
    bool exact = false;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string candidate = entry->d_name;
        if (candidate == name) {
            // An exact match wins wherever it appears in the listing; otherwise the first match by
            // case does. For OUT.BAS, a directory with out.bas and Out.bas yields whichever
            // readdir returns first.
            exact = true;
        } else if (!exact && found == name && upperCase(candidate) == name) {
            found = candidate;
        }
    }
    ::closedir(dir);
    return exact ? name : found;
}

// Makes a rename in `directory` durable. Errors are ignored, as the file is already in place by
// then.
void syncDirectory(const std::string& directory) {
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// Temporary files that a termination signal must not leave behind. The
// handler reads these with async-signal-safe calls only.
constexpr int kTermination[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};
constexpr std::size_t kMaxPending = 4;
char pendingPaths[kMaxPending][4096];
volatile sig_atomic_t pendingUsed[kMaxPending];
struct sigaction chained[std::size(kTermination)];
bool handlersInstalled = false;

// Removes the pending files, then calls the handler that was installed before this one, if there
// was one, and raises the signal again so that the process still ends by it.
void removePendingOnSignal(int signalNumber) {
    for (std::size_t i = 0; i < kMaxPending; ++i) {
        if (pendingUsed[i] != 0) {
            ::unlink(pendingPaths[i]);
        }
    }
    for (std::size_t i = 0; i < std::size(kTermination); ++i) {
        if (kTermination[i] == signalNumber && chained[i].sa_handler != SIG_DFL &&
            chained[i].sa_handler != SIG_IGN) {
            chained[i].sa_handler(signalNumber);  // the terminal's own restoration
        }
    }
    // This handler was installed to run once; the signal now takes its default action.
    ::raise(signalNumber);
}

void installSignalCleanup() {
    if (handlersInstalled) {
        return;
    }
    handlersInstalled = true;
    for (std::size_t i = 0; i < std::size(kTermination); ++i) {
        struct sigaction action {};
        action.sa_handler = removePendingOnSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESETHAND;
        // The old action is stored before the new handler goes in, because that handler reads it.
        // A signal that was being ignored stays ignored.
        if (::sigaction(kTermination[i], nullptr, &chained[i]) == 0 &&
            chained[i].sa_handler != SIG_IGN) {
            ::sigaction(kTermination[i], &action, nullptr);
        }
    }
}

void registerPending(const std::string& path) {
    installSignalCleanup();
    for (std::size_t i = 0; i < kMaxPending; ++i) {
        if (pendingUsed[i] == 0 && path.size() < sizeof pendingPaths[i]) {
            std::memcpy(pendingPaths[i], path.c_str(), path.size() + 1);
            // Set only after the path is copied, so the handler does not unlink a half-written
            // name.
            pendingUsed[i] = 1;
            return;
        }
    }
}

void forgetPending(const std::string& path) {
    for (std::size_t i = 0; i < kMaxPending; ++i) {
        if (pendingUsed[i] != 0 && path == pendingPaths[i]) {
            pendingUsed[i] = 0;
        }
    }
}

}  // namespace

DosDrives::DosDrives(std::map<char, std::string> directories)
    : directories_(std::move(directories)) {}

DosDrives::~DosDrives() {
    abandonOpenFiles();
}

// An empty result means failure, with the reason in `why`. The letter is looked up in upper case,
// so the keys of directories_ must be upper case. With C mapped to /d, "c:out.bas" becomes
// /d/OUT.BAS, or the existing entry that differs only in case.
std::string DosDrives::hostPath(const char* dosName, std::string& why) const {
    const std::string full = dosName;
    if (full.size() < 3 || full[1] != ':') {
        why = "not a drive letter and a file name";
        return {};
    }
    const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(full[0])));
    const auto directory = directories_.find(letter);
    if (directory == directories_.end()) {
        why = std::string("drive ") + letter + ": does not exist";
        return {};
    }
    const std::string name = upperCase(full.substr(2));
    if (!isPlainDosName(name)) {
        why = "\"" + full.substr(2) + "\" is not a DOS file name";
        return {};
    }
    return directory->second + "/" + entryFor(directory->second, name);
}

bool DosDrives::create(const char* dosName, uint16_t& handle, std::string& why) {
    OpenFile file;
    file.dosName = dosName;
    file.finalPath = hostPath(dosName, why);
    if (file.finalPath.empty()) {
        return true;
    }
    struct stat existing {};
    // Refused here because the rename over a directory would fail only at close, after all the
    // data was written.
    if (::stat(file.finalPath.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode)) {
        why = file.finalPath + " exists and is not a file";
        return true;
    }
    const std::size_t slash = file.finalPath.rfind('/');
    // /d/OUT.BAS gives /d/.OUT.BAS.ksconv-XXXXXX. Sharing the directory keeps the later rename
    // within one file system; mkstemp replaces the X's in place.
    std::string pattern = file.finalPath.substr(0, slash + 1) + "." +
                          file.finalPath.substr(slash + 1) + ".ksconv-XXXXXX";
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) {
        why = std::string("cannot create a file in ") + file.finalPath.substr(0, slash) + ": " +
              std::strerror(errno);
        return true;
    }
    // umask can only be read by setting it. mkstemp makes the file private to its owner, so the
    // usual rights are applied by hand: a mask of 022 gives 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    file.tempPath = pattern;
    file.fd = fd;
    registerPending(file.tempPath);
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
    while (taken < count) {
        const ssize_t done = ::write(file.fd, data + taken, count - taken);
        if (done < 0 && errno == EINTR) {
            continue;
        }
        if (done <= 0) {
            why = done < 0 ? std::strerror(errno) : "the disk took nothing";
            // A full disk takes what it can and reports no failure, as DOS does.
            const bool full = done == 0 || errno == ENOSPC || errno == EDQUOT;
            file.bytes += taken;
            // If 200 of 512 bytes fit before ENOSPC, `taken` is 200 and the result is false, so
            // the caller must compare `taken` with `count`. Other errors, such as EIO, return
            // true.
            return !full;
        }
        taken = static_cast<uint16_t>(taken + done);
    }
    file.bytes += taken;
    return false;
}

bool DosDrives::close(uint16_t handle, std::string& why) {
    const auto it = open_.find(handle);
    if (it == open_.end()) {
        why = "invalid handle";
        return true;
    }
    OpenFile& file = it->second;
    // The data must reach the disk before the rename, or a crash could leave the final name on an
    // incomplete file.
    if (::fsync(file.fd) != 0 || ::close(file.fd) != 0) {
        why = std::strerror(errno);
        file.fd = -1;
        return true;  // the handle stays listed, and its file is removed at the end
    }
    file.fd = -1;
    // On failure the entry stays in open_, so abandonOpenFiles still removes the temporary file.
    if (::rename(file.tempPath.c_str(), file.finalPath.c_str()) != 0) {
        why = std::string("cannot put the file in place: ") + std::strerror(errno);
        return true;
    }
    forgetPending(file.tempPath);
    syncDirectory(file.finalPath.substr(0, file.finalPath.rfind('/')));
    // Must precede the erase, since `file` refers to the entry inside open_.
    completed_.push_back({file.dosName, file.finalPath, file.bytes});
    open_.erase(it);
    return false;
}

// Also covers files whose close failed: their fd is -1, so only the temporary file is left to
// remove.
void DosDrives::abandonOpenFiles() {
    for (auto& [handle, file] : open_) {
        if (file.fd >= 0) {
            ::close(file.fd);
        }
        ::unlink(file.tempPath.c_str());
        forgetPending(file.tempPath);
    }
    open_.clear();
}
