// Random access to a file's bytes, from memory or with pread.
#include "image/io/byte_source.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

// Serves byte ranges from memory or from an open file under one rule: a read succeeds only if the
// whole range lies inside the source. Both reads compare the offset with the size before
// subtracting, so a huge offset cannot wrap round. MemorySource does not own its bytes, which must
// outlive it. FileSource must be opened first; it then answers read() for a file and list() for a
// folder through the descriptor it keeps until it is reopened or destroyed.
bool MemorySource::read(std::uint64_t offset, std::span<uint8_t> out) const {
    if (offset > bytes_.size() || out.size() > bytes_.size() - offset) {
        return false;
    }
    // Nothing to copy: an empty span may have no buffer behind it, which
    // memcpy must not be given even for no bytes.
    if (out.empty()) {
        return true;
    }
    std::memcpy(out.data(), bytes_.data() + offset, out.size());
    return true;
}

FileSource::~FileSource() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

bool FileSource::open(const std::string& path, std::string& why, const FileSource* folder) {
    if (fd_ >= 0) {
        ::close(fd_);
    }
    // Reset before anything can fail, so a failed open leaves an object that refuses both reading
    // and listing.
    fd_ = -1;
    folder_ = false;
    wrongKind_ = false;
    size_ = 0;
    const int at = folder != nullptr && folder->folder_ ? folder->fd_ : AT_FDCWD;
    // Without O_NONBLOCK, opening a FIFO would wait for a writer.
    const int fd = ::openat(at, path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        why = std::strerror(errno);
        return false;
    }
    struct stat info {};
    // The kind is taken from the open descriptor, so it cannot differ from what is read later.
    if (::fstat(fd, &info) != 0) {
        why = std::strerror(errno);
        ::close(fd);
        return false;
    }
    if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) {
        why = "not a regular file";
        wrongKind_ = true;
        ::close(fd);
        return false;
    }
    // Kept only once all tests have passed; until then each failure closes the descriptor itself.
    fd_ = fd;
    folder_ = S_ISDIR(info.st_mode);
    size_ = folder_ ? 0 : static_cast<std::uint64_t>(info.st_size);
    device_ = info.st_dev;
    inode_ = info.st_ino;
    return true;
}

bool FileSource::read(std::uint64_t offset, std::span<uint8_t> out) const {
    if (fd_ < 0 || folder_ || offset > size_ || out.size() > size_ - offset) {
        return false;
    }
    std::size_t done = 0;
    while (done < out.size()) {
        // pread may return fewer bytes than asked for, so the loop asks for the rest.
        const ssize_t got =
            ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // Zero means the file now ends earlier than its size at opening. The buffer may already be
        // partly filled.
        if (got <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(got);
    }
    return true;
}

bool FileSource::list(std::vector<Entry>& entries, std::size_t limit, std::string& why) const {
    entries.clear();
    if (fd_ < 0 || !folder_) {
        why = "not a folder";
        return false;
    }
    // The listing reads through a handle of its own, so this one keeps its place.
    const int copy = ::dup(fd_);
    // On success the stream owns the copy and closedir() closes it; on failure it must be closed
    // by hand.
    DIR* folder = copy < 0 ? nullptr : ::fdopendir(copy);
    if (folder == nullptr) {
        why = std::strerror(errno);
        if (copy >= 0) {
            ::close(copy);
        }
        return false;
    }
    ::rewinddir(folder);
    while (entries.size() <= limit) {
        // readdir() returns null both at the end and on an error, and only errno tells them apart.
        errno = 0;
        const dirent* entry = ::readdir(folder);
        if (entry == nullptr) {
            if (errno != 0) {
                why = std::strerror(errno);
                ::closedir(folder);
                return false;
            }
            break;
        }
        struct stat info {};
        // Links are followed, so a link to a regular file is listed with its target's size.
        // Subfolders and entries that cannot be examined are passed over and do not count towards
        // the limit.
        if (::fstatat(fd_, entry->d_name, &info, 0) == 0 && S_ISREG(info.st_mode)) {
            entries.push_back({entry->d_name, static_cast<std::uint64_t>(info.st_size)});
        }
    }
    ::closedir(folder);
    return true;
}
