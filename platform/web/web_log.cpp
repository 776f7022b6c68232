// The page's record of a run, kept by the host program's run log.
#include "platform/web/web_log.h"

#include <nlohmann/json.hpp>

void WebLog::mountedImage(char letter, const std::string& name, const std::string& format,
                          std::uint64_t size, const std::string& sha256) {
    log_.mountedImage(letter, name, format, size, sha256);
}

void WebLog::imageStepping(bool doubleStep, const std::string& why) {
    log_.imageStepping(doubleStep, why);
}

void WebLog::diskReset(DriveIndex drive, bool) {
    log_.diskReset(drive);
}

void WebLog::diskRead(DriveIndex drive, uint8_t cylinder, uint8_t head, uint8_t sectorId,
                      uint8_t count, unsigned sectorSize, const ControllerResult& result) {
    log_.diskRead(drive, cylinder, head, sectorId, count, sectorSize, result.failed, result.reason);
}

void WebLog::fileCreate(const std::string& dosName, bool failed, FileHandle handle,
                        const std::string& why) {
    if (failed) {
        log_.fileCreateFailed(dosName, why);
    } else {
        log_.fileCreated(dosName);
        fileNames_[handle] = dosName;
    }
}

void WebLog::fileWrite(FileHandle handle, uint16_t count, uint16_t taken, bool failed,
                       const std::string& why) {
    if (failed || taken < count) {
        log_.fileFailed(fileNames_[handle], failed ? "write" : "short write", why);
    }
}

void WebLog::fileClose(FileHandle handle, bool failed, const std::string& why,
                       const std::string& hostPath, std::uint64_t bytes,
                       const std::string& sha256) {
    if (failed) {
        log_.fileFailed(fileNames_[handle], "close", why);
    } else {
        log_.fileWritten(fileNames_[handle], hostPath, bytes, sha256);
    }
}

std::string WebLog::report() const {
    return log_.report().dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}
