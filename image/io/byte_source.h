// Random access to a file's bytes without holding the whole file: flux
// containers are read a track at a time.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

class ByteSource {
  public:
    virtual ~ByteSource() = default;
    virtual std::uint64_t size() const = 0;
    // Fills `out` from `offset`; false when the bytes are not all there or
    // cannot be read.
    virtual bool read(std::uint64_t offset, std::span<uint8_t> out) const = 0;
};

// Bytes already in memory (tests, fuzzing, a file taken out of an archive).
class MemorySource : public ByteSource {
  public:
    explicit MemorySource(std::span<const uint8_t> bytes) : bytes_(bytes) {}
    std::uint64_t size() const override { return bytes_.size(); }
    bool read(std::uint64_t offset, std::span<uint8_t> out) const override;

  private:
    std::span<const uint8_t> bytes_;
};

// A file or a folder, opened once, read-only, and used by that handle from
// then on: a file's bytes are read with pread, a folder's files are opened
// relative to it. Nothing is looked up by its name again, so a name moved
// or replaced after the opening changes nothing, and a folder's files are
// still found after the working folder changes.
class FileSource : public ByteSource {
  public:
    // One regular file of a folder and its size.
    struct Entry {
        std::string name;
        std::uint64_t size = 0;
    };

    FileSource() = default;
    ~FileSource() override;
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;

    // Opens a regular file or a folder, `path` taken relative to `folder`
    // when one is given; anything else (a FIFO, a device) is refused without
    // waiting for it. False with `why`.
    bool open(const std::string& path, std::string& why, const FileSource* folder = nullptr);
    bool isFolder() const { return folder_; }
    // The last open() failed because the path names neither a file nor a folder.
    bool wrongKind() const { return wrongKind_; }
    std::uint64_t size() const override { return size_; }
    dev_t device() const { return device_; }
    ino_t inode() const { return inode_; }
    // A file's bytes; false for a folder.
    bool read(std::uint64_t offset, std::span<uint8_t> out) const override;
    // The regular files of a folder, at most `limit` + 1 of them (so a
    // caller can tell there are more), in the folder's order.
    bool list(std::vector<Entry>& entries, std::size_t limit, std::string& why) const;

  private:
    int fd_ = -1;
    bool folder_ = false;
    bool wrongKind_ = false;
    std::uint64_t size_ = 0;
    dev_t device_ = 0;
    ino_t inode_ = 0;
};
