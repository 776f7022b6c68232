// The page's record of a run, kept by the host program's run log.
#include "platform/web/web_log.h"

#include <ctime>

// Like the other recording methods here, this hands its arguments on unchanged; log_ holds all the
// state.
void WebLog::mountedImage(char letter, const std::string& name, const std::string& format,
                          std::uint64_t size, const std::string& sha256) {
    log_.mountedImage(letter, name, format, size, sha256);
}

void WebLog::imageStepping(bool doubleStep, const std::string& why) {
    log_.imageStepping(doubleStep, why);
}

void WebLog::keyTaken(uint8_t key) {
    log_.keyTaken(key);
}

void WebLog::printed(uint8_t character) {
    log_.printed(character);
}

void WebLog::diskReset(DriveIndex drive, bool present) {
    log_.diskReset(drive, present);
}

// Cylinder, head, sector and count share one type, so a swapped pair would compile without a word;
// the order must match the run log's.
void WebLog::diskRead(DriveIndex drive, uint8_t cylinder, uint8_t head, uint8_t sectorId,
                      uint8_t count, unsigned sectorSize, const ControllerResult& result) {
    log_.diskRead(drive, cylinder, head, sectorId, count, sectorSize, result);
}

void WebLog::fileCreate(const std::string& dosName, bool failed, FileHandle handle,
                        const std::string& why) {
    log_.fileCreate(dosName, failed, handle, why);
}

void WebLog::fileWrite(FileHandle handle, uint16_t count, uint16_t taken, bool failed,
                       const std::string& why) {
    log_.fileWrite(handle, count, taken, failed, why);
}

// `why`, `hostPath` and `sha256` are all strings, so here too their order alone tells them apart.
void WebLog::fileClose(FileHandle handle, bool failed, const std::string& why,
                       const std::string& hostPath, std::uint64_t bytes,
                       const std::string& sha256) {
    log_.fileClose(handle, failed, why, hostPath, bytes, sha256);
}

// The outcome is worked out from the log itself, and the time is that of this call, so two calls
// can give different reports.
std::string WebLog::report() const {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    // Stays an empty text if the clock time cannot be broken down. The format fills 20 characters
    // and the closing zero, well within 32.
    char time[32] = "";
    if (::gmtime_r(&now, &parts) != nullptr) {
        std::strftime(time, sizeof time, "%Y-%m-%dT%H:%M:%SZ", &parts);
    }
    return log_.report(log_.outcome(), time);
}
