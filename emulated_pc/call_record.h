// What the service calls of one run came to, as the emulated PC saw them: the
// images mounted, every diskette request and its attempts, the texts printed,
// the keys taken and what became of the file. Plain facts, kept for whoever
// judges the run; the emulated PC itself draws no conclusion from them.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "emulated_pc/diskette/controller.h"
#include "run/pc_services.h"

// The letter of diskette drive `drive`: 'A' for 0.
inline char driveLetter(DriveIndex drive) {
    return static_cast<char>('A' + drive);
}

struct CallRecord {
    struct Image {
        char letter;
        std::string path;
        std::string format;
        std::uint64_t size;
        std::string sha256;
        std::optional<bool> doubleStep;
        std::string doubleStepWhy;
        bool steppingAgainstImage = false;  // an option forced it against the ID fields
    };
    // One INT 13h read at an address.
    struct Attempt {
        unsigned count;
        unsigned sectorSize;
        bool failed;
        std::string reason;
        unsigned resetsBefore;  // drive resets since the read before it
        std::vector<ControllerResult::SectorAt> skippedDeleted;
        std::vector<ControllerResult::SectorAt> transferred;
    };
    using Address = std::tuple<uint8_t, uint8_t, uint8_t, uint8_t>;  // drive, cylinder, head, ID
    // How far the one file the converter creates got.
    enum class FileStage {
        None,
        CreateFailed,
        Open,
        WriteFailed,
        ShortWrite,
        CloseFailed,
        Written
    };

    // The attempts at `address`, or nullptr when nothing was read there.
    const std::vector<Attempt>* attemptsAt(const Address& address) const {
        const auto it = requests.find(address);
        return it == requests.end() ? nullptr : &it->second;
    }

    std::vector<Image> images;   // in the order they were mounted
    std::vector<Address> order;  // each address read, in the order of its first read
    std::map<Address, std::vector<Attempt>> requests;
    // For a flux image: the revolution the data of a request's first sector came from.
    std::map<Address, unsigned> revolutions;
    std::vector<std::string> printed;  // the texts printed, one to a trace line
    bool escTaken = false;             // the last key taken was Esc
    bool keysEnded = false;            // the keys ran out
    std::string notReady;              // why a drive first did not answer; empty while all did
    FileStage fileStage = FileStage::None;
    std::string fileName;  // the DOS name asked for
    std::string fileWhy;   // why the file stage failed
    std::string hostPath;  // where the written file lies
    std::uint64_t fileBytes = 0;
    std::string fileSha256;
};
