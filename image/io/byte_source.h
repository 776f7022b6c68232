// Random access to a file's bytes without holding the whole file: flux
// containers are read a track at a time.
#pragma once

#include <cstdint>
#include <span>
#include <string>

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

// A file opened read-only, read with pread.
class FileSource : public ByteSource {
  public:
    FileSource() = default;
    ~FileSource() override;
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;

    // Opens a regular file; false with `why` otherwise.
    bool open(const std::string& path, std::string& why);
    std::uint64_t size() const override { return size_; }
    bool read(std::uint64_t offset, std::span<uint8_t> out) const override;

  private:
    int fd_ = -1;
    std::uint64_t size_ = 0;
};
