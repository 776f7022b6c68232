// The run report's file: checked before the run, written at its end through a
// temporary file and a rename.
#include "platform/host/report_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

#include "platform/host/clean_up.h"
#include "platform/host/folder_probe.h"

namespace {

// An earlier report is a few hundred KiB at most; anything larger is not one.
constexpr off_t kMaxReportBytes = 16 * 1024 * 1024;

// Reads exactly `size` bytes through the descriptor already open, so the caller's checks and this
// one concern the same file. An empty file is refused too, since empty text does not parse as an
// object.
bool isEarlierReport(int fd, off_t size) {
    if (size > kMaxReportBytes) {
        return false;
    }
    std::string text(static_cast<std::size_t>(size), '\0');
    std::size_t done = 0;
    while (done < text.size()) {
        // A read may give fewer bytes than asked, so the loop goes on from `done`. A file that has
        // shrunk since its size was taken gives 0 before `size` is reached and is refused.
        const ssize_t got = ::read(fd, text.data() + done, text.size() - done);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        done += static_cast<std::size_t>(got);
    }
    // With exceptions turned off, malformed text gives a discarded value, which is not an object
    // and so fails the next test.
    const nlohmann::json report = nlohmann::json::parse(text, nullptr, false);
    if (!report.is_object()) {
        return false;
    }
    const auto program = report.find("program");
    return program != report.end() && *program == "ksconv";
}

}  // namespace

namespace {

// The mkstemp() pattern of the temporary file a report is written through,
// beside the report itself.
std::string temporaryNameFor(const std::string& path, const std::string& name) {
    // The temporary file shares the report's folder because rename() cannot cross file systems.
    // For "/out/run.json" the pattern is "/out/.run.json.ksconv-XXXXXX".
    const std::size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    return folder + "." + name + ".ksconv-XXXXXX";
}

}  // namespace

bool checkReportTarget(const std::string& path, ReportTarget& target, std::string& error) {
    const std::string where = "--report " + path;
    if (path.empty()) {
        error = "--report: the file name is empty";
        return false;
    }
    // "run.json" gives the directory ".", "/run.json" gives "/", and "out/run.json" gives "out".
    const std::size_t slash = path.find_last_of('/');
    const std::string directory =
        slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    target.path = path;
    target.name = slash == std::string::npos ? path : path.substr(slash + 1);
    struct stat status {};
    if (::stat(directory.c_str(), &status) != 0) {
        error = where + ": directory " + directory + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISDIR(status.st_mode)) {
        error = where + ": " + directory + " is not a directory";
        return false;
    }
    if (::access(directory.c_str(), W_OK | X_OK) != 0) {
        error = where + ": directory " + directory + " is not writable: " + std::strerror(errno);
        return false;
    }
    // Taken here because `status` is filled again below, from the file at the path.
    target.directory = {status.st_dev, status.st_ino};
    // A path ending in a slash, such as "out/", leaves the name empty.
    if (target.name.empty() || target.name == "." || target.name == "..") {
        error = where + ": is a directory";
        return false;
    }
    // Folders such as /proc pass the permission check and take no file: make
    // the temporary file the report will be written through, and remove it.
    if (const std::string why = tryTemporaryFile(temporaryNameFor(path, target.name));
        !why.empty()) {
        error = where + ": directory " + directory + " takes no new file: " + why;
        return false;
    }
    // O_NONBLOCK keeps a FIFO without a writer from holding the open up. O_NOFOLLOW refuses a link
    // at the path itself, where the final rename would replace the link and not the file it points
    // to.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        if (errno == ENOENT) {
            // `existing` is left unset, which writeReport() takes to mean that nothing may stand
            // at the path when it writes.
            return true;  // a new file
        }
        error = where + ": " +
                (errno == ELOOP ? std::string("is a symbolic link, not an earlier "
                                              "ksconv report")
                                : std::string(std::strerror(errno)));
        return false;
    }
    const bool known = ::fstat(fd, &status) == 0;
    bool replaceable = false;
    if (known && S_ISDIR(status.st_mode)) {
        error = where + ": is a directory";
    } else if (known && !S_ISREG(status.st_mode)) {
        error = where + ": is not a regular file, and ksconv replaces only an earlier report";
    } else if (!known || !isEarlierReport(fd, status.st_size)) {
        error = where +
                ": the file exists and is not an earlier ksconv report; ksconv "
                "writes over nothing else";
    } else {
        replaceable = true;
        // Device and inode together identify the file, since inode numbers repeat across file
        // systems. writeReport() compares both.
        target.existing = FileIdentity{status.st_dev, status.st_ino};
    }
    ::close(fd);
    return replaceable;
}

bool writeReport(const ReportTarget& target, const std::string& text, std::string& error) {
    // What stands at the path now must still be what was checked before the run.
    struct stat now {};
    // lstat() looks at a link itself, not at its target. When nothing stands at the path the write
    // goes on, even if an earlier report was there at the check.
    if (::lstat(target.path.c_str(), &now) == 0 &&
        (!target.existing || now.st_dev != target.existing->device ||
         now.st_ino != target.existing->inode)) {
        error = "another file now stands at that path";
        return false;
    }
    std::string temporary = temporaryNameFor(target.path, target.name);
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    // Registered only now because mkstemp() has just put the real name in place of the X's.
    cleanup::addTemporary(cleanup::Temporary::Report, temporary);
    // The umask can be read only by setting it, so it is put back at once. mkstemp() makes the
    // file private to its owner; with a mask of 022 the report becomes 0644, like an ordinarily
    // created file.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    std::size_t written = 0;
    bool failed = false;
    while (!failed && written < text.size()) {
        const ssize_t count = ::write(fd, text.data() + written, text.size() - written);
        if (count < 0 && errno == EINTR) continue;
        // Taking nothing counts as a failure, or the loop could turn forever without progress.
        if (count <= 0) {
            error = count < 0 ? std::strerror(errno) : "the disk took nothing";
            failed = true;
        } else {
            written += static_cast<std::size_t>(count);
        }
    }
    // The data reaches the disk before the rename, so the report's name is not given to contents
    // still unwritten.
    if (!failed && ::fsync(fd) != 0) {
        error = std::strerror(errno);
        failed = true;
    }
    // The descriptor is closed even after a failure, but the error kept is the first one.
    if (::close(fd) != 0 && !failed) {
        error = std::strerror(errno);
        failed = true;
    }
    if (!failed && ::rename(temporary.c_str(), target.path.c_str()) != 0) {
        error = std::strerror(errno);
        failed = true;
    }
    if (failed) {
        ::unlink(temporary.c_str());
    }
    // By now the temporary name is gone, either renamed or unlinked, so it is dropped from the
    // clean-up list on both paths.
    cleanup::forgetTemporary(temporary);
    return !failed;
}
