// DOS drives A to L as host directories: create, write and close the way DOS
// does, except that a replaced file stays whole until the new one is complete.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

// A file by device and inode, so that links and case do not hide it.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
};

// Told of each temporary file while it exists (true: created, false: gone or
// put in place), so that the machine can remove it on any way out.
using TemporaryFileHook = std::function<void(const std::string& path, bool exists)>;

class DosDrives {
  public:
    // `directories` maps drive letters 'A' to 'L' to host directories.
    explicit DosDrives(std::map<char, std::string> directories,
                       TemporaryFileHook temporaryFiles = {});
    ~DosDrives();
    DosDrives(const DosDrives&) = delete;
    DosDrives& operator=(const DosDrives&) = delete;

    // Files no create may replace, named for the reason (e.g. "the disk
    // image in drive A"): an existing file, or a name in a directory that a
    // file may take later in the run.
    void protect(const std::string& what, FileIdentity file);
    void protectEntry(const std::string& what, FileIdentity directory, const std::string& name);

    // Each call gives its failure flag (true: failed) and, on failure, why.
    bool create(const char* dosName, uint16_t& handle, std::string& why);
    bool write(uint16_t handle, const uint8_t* data, uint16_t count, uint16_t& taken,
               std::string& why);
    bool close(uint16_t handle, std::string& why);

    // Removes the files of every handle not closed successfully, leaving any
    // older file of the same name as it was. Safe to call more than once.
    void abandonOpenFiles();

    // Where a DOS name lands on the host, or an empty string with `why`.
    std::string hostPath(const char* dosName, std::string& why) const;

    // Files completed by a successful close, by host path.
    struct Completed {
        std::string dosName;
        std::string hostPath;
        std::uint64_t bytes = 0;
    };
    const std::vector<Completed>& completed() const { return completed_; }

  private:
    // What the host path `path` is among the protected files; empty: none.
    std::string protectedAt(const std::string& path) const;

    struct ProtectedFile {
        std::string what;
        FileIdentity identity;
    };
    struct ProtectedEntry {
        std::string what;
        FileIdentity directory;
        std::string name;
    };
    std::vector<ProtectedFile> protectedFiles_;
    std::vector<ProtectedEntry> protectedEntries_;
    struct OpenFile {
        std::string dosName;
        std::string finalPath;
        std::string tempPath;
        int fd = -1;
        std::uint64_t bytes = 0;
    };
    std::map<char, std::string> directories_;
    TemporaryFileHook temporaryFiles_;
    std::map<uint16_t, OpenFile> open_;
    std::vector<Completed> completed_;
    uint16_t nextHandle_ = 5;  // 0 to 4 are DOS's standard handles
};
