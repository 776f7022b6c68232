// The log of the service calls on the emulated PC: one event per call, which
// writes its trace line (with --trace) and goes into the run's call record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "emulated_pc/call_record.h"
#include "emulated_pc/diskette/controller.h"
#include "run/pc_services.h"

// The length of a text known to the machine's owner that `printed` ends with,
// or 0: the trace gives each such text a line of its own.
using KnownTextAtEnd = std::size_t (*)(const std::string& printed);

class ServiceLog {
  public:
    // With `traceFd` >= 0, every event writes its trace line there;
    // `knownTextAtEnd` (may be null) cuts the printed text into lines.
    explicit ServiceLog(int traceFd = -1, KnownTextAtEnd knownTextAtEnd = nullptr);

    void mountedImage(char letter, const std::string& path, const std::string& format,
                      std::uint64_t size, const std::string& sha256);
    // How the last mounted image's tracks meet the drive's, and why.
    // `againstImage`: the stepping was forced by an option against what the
    // image's ID fields show.
    void imageStepping(bool doubleStep, const std::string& why, bool againstImage = false);
    // For a flux image: the revolution the data of the sector a request starts at came from.
    void sectorRevolution(uint8_t drive, uint8_t cylinder, uint8_t head, uint8_t sectorId,
                          unsigned revolution);

    // One event per service call.
    void keyTaken(std::optional<uint8_t> key);  // std::nullopt: the keys ran out
    void printed(uint8_t character);
    void diskReset(DriveIndex drive, bool present);
    void diskRead(DriveIndex drive, uint8_t cylinder, uint8_t head, uint8_t sectorId, uint8_t count,
                  unsigned sectorSize, const ControllerResult& result);
    void vectorRead(FarAddress value);
    void vectorSet(FarAddress value);
    void fileCreate(const std::string& dosName, bool failed, FileHandle handle,
                    const std::string& why);
    void fileWrite(FileHandle handle, uint16_t count, uint16_t taken, bool failed,
                   const std::string& why);
    // `hostPath`, `bytes` and `sha256` describe the file put in place on success.
    void fileClose(FileHandle handle, bool failed, const std::string& why,
                   const std::string& hostPath, std::uint64_t bytes, const std::string& sha256);
    // A read timed out because the drive reading a real disk did not answer, and why.
    void driveNotReady(const std::string& why);

    // No more calls come: the text being printed goes into the record.
    void callsEnded();
    // The run ends with exit status `status`: its trace line.
    void terminated(int status);

    const CallRecord& record() const { return record_; }

  private:
    void trace(const std::string& line);
    void endPrintedText();

    int traceFd_;
    KnownTextAtEnd knownTextAtEnd_;
    CallRecord record_;
    std::string printing_;  // the text being printed, up to the next other call
    unsigned pendingResets_ = 0;
};
