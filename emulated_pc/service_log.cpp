// The log of the service calls on the emulated PC: trace lines as the calls
// come, and the record of them.
#include "emulated_pc/service_log.h"

#include <unistd.h>

#include <cstdio>
#include <utility>

namespace {

using FileStage = CallRecord::FileStage;

// `digits` is a minimum width: `hex(0x1E, 4)` gives "001E", while a value needing more digits is
// written in full, not cut.
std::string hex(unsigned value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "%0*X", digits, value);
    return text;
}

std::string farText(FarAddress a) {
    return hex(a.segment, 4) + ":" + hex(a.offset, 4);
}

std::string letterOf(DriveIndex drive) {
    return std::string(1, driveLetter(drive));
}

// A printed text as one line: printable ASCII as it stands, the rest escaped.
std::string escapedText(const std::string& text) {
    std::string line = "\"";
    for (char c : text) {
        // Without the cast, a byte of 0x80 or more would be negative where `char` is signed, and
        // `hex` would print it sign-extended to eight digits.
        const auto byte = static_cast<uint8_t>(c);
        switch (byte) {
            case '\r':
                line += "\\r";
                break;
            case '\n':
                line += "\\n";
                break;
            case '\a':
                line += "\\a";
                break;
            case '\b':
                line += "\\b";
                break;
            case '"':
                line += "\\\"";
                break;
            case '\\':
                line += "\\\\";
                break;
            default:
                // Only 0x20 to 0x7E stand as they are; DEL (0x7F) and the high bytes are escaped,
                // so 0xE1 becomes `\xE1`.
                if (byte < 0x20 || byte >= 0x7F) {
                    line += "\\x" + hex(byte, 2);
                } else {
                    line += c;
                }
        }
    }
    return line + "\"";
}

// "sector 104", or "head 1 sector 1" when the read went on to the other side.
std::string sectorText(const ControllerResult::SectorAt& at, uint8_t requestHead) {
    // Only bit 0 of the requested head counts here, so a request with head 2 and a sector on head
    // 0 are taken as the same side.
    std::string text = at.head == (requestHead & 1) ? "" : "head " + std::to_string(at.head) + " ";
    return text + "sector " + std::to_string(at.sectorId);
}

std::string sectorList(const std::vector<ControllerResult::SectorAt>& list, uint8_t requestHead) {
    std::string text;
    for (const auto& at : list) {
        text += (text.empty() ? "" : " ") + sectorText(at, requestHead);
    }
    return text;
}

}  // namespace

ServiceLog::ServiceLog(int traceFd, KnownTextAtEnd knownTextAtEnd)
    : traceFd_(traceFd), knownTextAtEnd_(knownTextAtEnd) {}

// Does nothing when tracing is off, so events can call it unconditionally; the record is filled
// either way.
void ServiceLog::trace(const std::string& line) {
    if (traceFd_ < 0) {
        return;
    }
    const std::string text = "ksconv: " + line + "\n";
    std::size_t written = 0;
    // `write` may take only part of the line, so the loop goes on from the first byte not yet
    // taken. On an error or a count of 0 the rest of the line is dropped and the run goes on.
    while (written < text.size()) {
        const ssize_t count = ::write(traceFd_, text.data() + written, text.size() - written);
        if (count <= 0) {
            return;
        }
        written += static_cast<std::size_t>(count);
    }
}

// Events that come from service calls run this before tracing themselves, which keeps the printed
// text ahead of the call that followed it. With no text pending it adds neither a trace line nor
// an empty record entry.
void ServiceLog::endPrintedText() {
    if (printing_.empty()) {
        return;
    }
    trace("print: " + escapedText(printing_));
    record_.printed.push_back(std::move(printing_));
    // A moved-from string has no guaranteed content; clearing it makes the emptiness test above
    // hold for the next text.
    printing_.clear();
}

void ServiceLog::mountedImage(char letter, const std::string& path, const std::string& format,
                              std::uint64_t size, const std::string& sha256) {
    // The stepping stays unset until `imageStepping` fills it in, so that call must follow the
    // mount of its own image and precede the next mount.
    record_.images.push_back({letter, path, format, size, sha256, std::nullopt, {}, false});
}

void ServiceLog::imageStepping(bool doubleStep, const std::string& why, bool againstImage) {
    if (record_.images.empty()) {
        return;
    }
    CallRecord::Image& image = record_.images.back();
    image.doubleStep = doubleStep;
    image.doubleStepWhy = why;
    image.steppingAgainstImage = againstImage;
    trace(std::string("drive ") + image.letter + ": " + image.format + ", " +
          (doubleStep ? "double" : "single") + " step: " + why);
}

void ServiceLog::keyTaken(std::optional<uint8_t> key) {
    endPrintedText();
    if (!key) {
        record_.keysEnded = true;
        trace("key: none left, Esc");
        return;
    }
    // Assigned for each key, so a later key other than Esc clears the flag again. When the keys
    // run out, it keeps its last value and `keysEnded` tells the case apart.
    record_.escTaken = *key == kEscKey;
    trace("key: " + hex(*key, 2));
}

void ServiceLog::printed(uint8_t character) {
    printing_ += static_cast<char>(character);
    // Asked after every character, so a known text is cut off as soon as its last character
    // arrives. The length returned must not exceed that of `printing_`, or the subtraction below
    // wraps around.
    const std::size_t known = knownTextAtEnd_ != nullptr ? knownTextAtEnd_(printing_) : 0;
    if (known != 0) {
        // Whatever came before the text (an echo cut short by a key of 0) is a line of its own.
        const std::string text = printing_.substr(printing_.size() - known);
        // With 10 characters pending and a known text of 7, the first 3 go out as one line and the
        // 7 as the next. If the known text is all there is, nothing remains here and the first
        // flush does nothing.
        printing_.resize(printing_.size() - known);
        endPrintedText();
        printing_ = text;
        endPrintedText();
    }
}

void ServiceLog::diskReset(DriveIndex drive, bool present) {
    endPrintedText();
    trace("reset drive " + letterOf(drive) + (present ? ": done" : ": no disk"));
    // Counted whether or not a disk was present and whatever the drive; the next read takes the
    // total.
    ++pendingResets_;
}

void ServiceLog::diskRead(DriveIndex drive, uint8_t cylinder, uint8_t head, uint8_t sectorId,
                          uint8_t count, unsigned sectorSize, const ControllerResult& result) {
    endPrintedText();
    std::string line = "read drive " + letterOf(drive) + " cylinder " + std::to_string(cylinder) +
                       " head " + std::to_string(head) + " sector " + std::to_string(sectorId) +
                       " count " + std::to_string(count) + " size " + std::to_string(sectorSize) +
                       ": " + (result.failed ? "failed, " + result.reason : "ok");
    if (!result.skippedDeleted.empty()) {
        line += "; deleted " + sectorList(result.skippedDeleted, head) + " skipped";
        // A failed read lists only the skipped sectors; the sectors that supplied data are traced
        // for a successful one.
        if (!result.failed) {
            line += "; data of " + sectorList(result.transferred, head);
        }
    }
    trace(line);

    const CallRecord::Address address{drive, cylinder, head, sectorId};
    // Repeated reads of one address collect as attempts under a single key. `order` gets the
    // address only the first time, so it lists addresses without duplicates, in the order first
    // requested.
    auto [it, added] = record_.requests.try_emplace(address);
    if (added) {
        record_.order.push_back(address);
    }
    it->second.push_back({count, sectorSize, result.failed, result.reason, pendingResets_,
                          result.skippedDeleted, result.transferred});
    // Each attempt carries just the resets since the previous read: two resets and a read store 2,
    // and an immediate retry stores 0.
    pendingResets_ = 0;
}

void ServiceLog::sectorRevolution(uint8_t drive, uint8_t cylinder, uint8_t head, uint8_t sectorId,
                                  unsigned revolution) {
    // A later read of the same address overwrites the revolution, so the last one reported stands.
    record_.revolutions[{drive, cylinder, head, sectorId}] = revolution;
}

void ServiceLog::vectorRead(FarAddress value) {
    endPrintedText();
    trace("get vector 1Eh: " + farText(value));
}

void ServiceLog::vectorSet(FarAddress value) {
    endPrintedText();
    trace("set vector 1Eh: " + farText(value));
}

void ServiceLog::fileCreate(const std::string& dosName, bool failed, FileHandle handle,
                            const std::string& why) {
    endPrintedText();
    trace("create " + dosName +
          (failed ? ": failed, " + why : ": handle " + std::to_string(handle)));
    record_.fileName = dosName;
    record_.fileStage = failed ? FileStage::CreateFailed : FileStage::Open;
    record_.fileWhy = failed ? why : "";
}

void ServiceLog::fileWrite(FileHandle handle, uint16_t count, uint16_t taken, bool failed,
                           const std::string& why) {
    endPrintedText();
    trace("write handle " + std::to_string(handle) + ": " + std::to_string(count) +
          " bytes asked, " + std::to_string(taken) + " taken" +
          (failed ? ", failed, " + why : (taken < count ? ", short: " + why : "")));
    // Only the first problem after a successful create is kept, since it moves the stage away from
    // `Open`. A write of 512 bytes with 200 taken gives `ShortWrite`, unless the call also failed,
    // which takes precedence.
    if (record_.fileStage == FileStage::Open && (failed || taken < count)) {
        record_.fileStage = failed ? FileStage::WriteFailed : FileStage::ShortWrite;
        record_.fileWhy = why;
    }
}

void ServiceLog::fileClose(FileHandle handle, bool failed, const std::string& why,
                           const std::string& hostPath, std::uint64_t bytes,
                           const std::string& sha256) {
    endPrintedText();
    trace("close handle " + std::to_string(handle) + (failed ? ": failed, " + why : ": done"));
    if (failed) {
        // After an earlier write problem the stage is no longer `Open`, so a failing close doesn't
        // replace the original cause.
        if (record_.fileStage == FileStage::Open) {
            record_.fileStage = FileStage::CloseFailed;
            record_.fileWhy = why;
        }
    } else if (record_.fileStage == FileStage::Open) {
        // Reached only if no write failed or fell short; otherwise a close that succeeds leaves
        // the write's stage and reason standing, and the path, size and hash are not recorded.
        record_.fileStage = FileStage::Written;
        record_.hostPath = hostPath;
        record_.fileBytes = bytes;
        record_.fileSha256 = sha256;
    }
}

void ServiceLog::driveNotReady(const std::string& why) {
    if (record_.notReady.empty()) {
        record_.notReady = why;
    }
}

// Text is otherwise flushed only by a following call or a known ending, so without this the last
// text printed could be absent from the record.
void ServiceLog::callsEnded() {
    endPrintedText();
}

// The status goes only to the trace; the record doesn't hold it.
void ServiceLog::terminated(int status) {
    endPrintedText();
    trace("terminate: status " + std::to_string(status));
}
