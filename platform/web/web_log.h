// The page's record of a run: one call for each service of the emulated PC,
// kept for the JSON run report that the page offers at the end.
#pragma once

#include <cstdint>
#include <string>

#include "emulated_pc/diskette/controller.h"
#include "emulated_pc/run_log.h"
#include "platform/pc_services.h"

class WebLog {
  public:
    void mountedImage(char letter, const std::string& name, const std::string& format,
                      std::uint64_t size, const std::string& sha256);
    void imageStepping(bool doubleStep, const std::string& why);
    void keyTaken(uint8_t key);
    void printed(uint8_t character);
    void diskReset(DriveIndex drive, bool present);
    void diskRead(DriveIndex drive, uint8_t cylinder, uint8_t head, uint8_t sectorId, uint8_t count,
                  unsigned sectorSize, const ControllerResult& result);
    void fileCreate(const std::string& dosName, bool failed, FileHandle handle,
                    const std::string& why);
    void fileWrite(FileHandle handle, uint16_t count, uint16_t taken, bool failed,
                   const std::string& why);
    // `hostPath`, `bytes` and `sha256` describe the file put in place on success.
    void fileClose(FileHandle handle, bool failed, const std::string& why,
                   const std::string& hostPath, std::uint64_t bytes, const std::string& sha256);

    // The JSON report of the run, ending with a line break.
    std::string report() const;

  private:
    RunLog log_;
};
