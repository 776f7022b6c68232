// What happened on the emulated PC during a run: trace lines as the calls
// come, and the outcome and JSON report at the end.
#include "emulated_pc/run_log.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <utility>

#include "conversion/catalogue.h"
#include "disk/layout.h"
#include "emulated_pc/readable_path.h"
#include "run/texts.h"

using nlohmann::json;

namespace {

// A staging slot and a block of the scenery file have the same size, so file lengths are turned
// into block counts with it.
constexpr std::uint64_t kBlockBytes = kSlotBytes;

// `digits` is a minimum width: 0x1E with 4 digits gives "001E", and a longer value is not cut. It
// must stay below 16 to fit the buffer.
std::string hex(unsigned value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "%0*X", digits, value);
    return text;
}

// The segment comes first: segment 0x1000 with offset 0x0100 reads "1000:0100".
std::string farText(FarAddress a) {
    return hex(a.segment, 4) + ":" + hex(a.offset, 4);
}

std::string letterOf(DriveIndex drive) {
    return std::string(1, static_cast<char>('A' + drive));
}

// A printed text as one line: printable ASCII as it stands, the rest escaped.
std::string escapedText(const std::string& text) {
    std::string line = "\"";
    for (char c : text) {
        // Without the cast, a byte from 0x80 up could be negative and would be taken for a control
        // character with a long hex value.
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
                // Byte 0x1B becomes \x1B. Escaping everything outside printable ASCII keeps one
                // printed text on one trace line.
                if (byte < 0x20 || byte >= 0x7F) {
                    line += "\\x" + hex(byte, 2);
                } else {
                    line += c;
                }
        }
    }
    return line + "\"";
}

// The length check must come first, because the unsigned subtraction would wrap for a text shorter
// than its tail.
bool endsWith(const std::string& text, const char* tail) {
    const std::string end = tail;
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The length of the converter's text that `text` ends with, or 0. The trace
// gives each text its own line.
std::size_t knownTextAtEnd(const std::string& text) {
    for (const char* known : {SourceDrivePrompt, CatalogueMenu, DestinationDrivePrompt,
                              ImproperChoiceMessage, GoodDiskOperationMessage, DiskErrorMessage}) {
        if (endsWith(text, known)) return std::strlen(known);
    }
    // An echo: the text before its key, the key, and the rest of the echo text.
    for (const auto& [echo, keyPosition] :
         {std::pair<const char*, std::size_t>{DriveEcho, kDriveEchoKeyPosition},
          {CatalogueEcho, kCatalogueEchoKeyPosition}}) {
        // The character at keyPosition is a placeholder for the key. For an echo "ab?cd" with
        // position 2, the label is "ab", the rest "cd" and the length 5, so a text ending in
        // "abXcd" matches for any X.
        const std::string label(echo, keyPosition);
        const char* rest = echo + keyPosition + 1;
        const std::size_t length = std::strlen(echo);
        // Label and rest together pin down every character but the key. The length check again
        // guards the subtraction.
        if (text.size() >= length && text.compare(text.size() - length, label.size(), label) == 0 &&
            endsWith(text, rest)) {
            return length;
        }
    }
    return 0;
}

// "sector 104", or "head 1 sector 1" when the read went on to the other side.
std::string sectorText(const ControllerResult::SectorAt& at, uint8_t requestHead) {
    // Only the lowest bit of the requested head selects the side, so a request for head 3 counts
    // as side 1. The head is named only where it differs from that side.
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

json sectorsJson(const std::vector<ControllerResult::SectorAt>& list) {
    // Started as an array so that an empty list is reported as [] and not as null.
    json sectors = json::array();
    for (const auto& at : list) {
        sectors.push_back({{"head", at.head}, {"sectorId", at.sectorId}});
    }
    return sectors;
}

// A path as readable text, with its exact bytes beside it when it is not UTF-8.
void putPath(json& object, const std::string& key, const std::string& path) {
    object[key] = readableUtf8(path);
    // The second key is formed from the first: "path" gets "pathBytes".
    if (!isUtf8(path)) {
        object[key + "Bytes"] = hexBytes(path);
    }
}

std::string blockRange(BlockNumber first, BlockNumber last) {
    return first == last
               ? "block " + std::to_string(first) + " is"
               : "blocks " + std::to_string(first) + " to " + std::to_string(last) + " are";
}

}  // namespace

RunLog::RunLog(int traceFd) : traceFd_(traceFd) {}

// A single write may take only part of the line, so the loop goes on from where it stopped. An
// error ends the line silently: a broken trace does not stop the run.
void RunLog::trace(const std::string& line) {
    if (traceFd_ < 0) {
        return;
    }
    const std::string text = "ksconv: " + line + "\n";
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t count = ::write(traceFd_, text.data() + written, text.size() - written);
        if (count <= 0) {
            return;
        }
        written += static_cast<std::size_t>(count);
    }
}

// The methods that trace a call run this first, so collected text appears before the call that
// followed it. lastPrompt_ changes only when the text ends in one of the three prompts and
// otherwise keeps the earlier one, which outcomeOfDialogue names when a run ends early.
void RunLog::endPrintedText() {
    if (printing_.empty()) {
        return;
    }
    if (endsWith(printing_, SourceDrivePrompt)) {
        lastPrompt_ = "the source drive prompt";
    } else if (endsWith(printing_, CatalogueMenu)) {
        lastPrompt_ = "the catalogue prompt";
    } else if (endsWith(printing_, DestinationDrivePrompt)) {
        lastPrompt_ = "the destination drive prompt";
    }
    trace("print: " + escapedText(printing_));
    printing_.clear();
}

void RunLog::mountedImage(char letter, const std::string& path, const std::string& format,
                          std::uint64_t size, const std::string& sha256) {
    // The stepping is not known yet. Until imageStepping fills it in, the empty optional keeps it
    // out of the report.
    images_.push_back({letter, path, format, size, sha256, std::nullopt, {}, false});
}

// Applies to the image mounted last, so it must be called after that image's mountedImage and
// before the next one.
void RunLog::imageStepping(bool doubleStep, const std::string& why, bool againstImage) {
    if (images_.empty()) {
        return;
    }
    Mounted& image = images_.back();
    image.doubleStep = doubleStep;
    image.doubleStepWhy = why;
    image.steppingAgainstImage = againstImage;
    trace(std::string("drive ") + image.letter + ": " + image.format + ", " +
          (doubleStep ? "double" : "single") + " step: " + why);
}

void RunLog::keyTaken(std::optional<uint8_t> key) {
    endPrintedText();
    if (!key) {
        // This flag is not cleared again, and escTaken_ keeps the value of the last real key.
        keysEnded_ = true;
        trace("key: none left, Esc");
        return;
    }
    // Each key overwrites the flag, so it tells whether the latest key was Esc, not whether one
    // was ever pressed.
    escTaken_ = *key == kEscKey;
    trace("key: " + hex(*key, 2));
}

// Characters arrive one at a time and are collected until the end of a known text is recognised or
// another call flushes them.
void RunLog::printed(uint8_t character) {
    printing_ += static_cast<char>(character);
    const std::size_t known = knownTextAtEnd(printing_);
    if (known != 0) {
        // Whatever came before the text (an echo cut short by a key of 0) is a line of its own.
        const std::string text = printing_.substr(printing_.size() - known);
        // What remains in printing_ is the part before the known text. It is traced first, then
        // the known text takes its place and is traced too. With nothing before it, the first call
        // does nothing.
        printing_.resize(printing_.size() - known);
        endPrintedText();
        printing_ = text;
        endPrintedText();
    }
}

void RunLog::diskReset(DriveIndex drive, bool present) {
    endPrintedText();
    trace("reset drive " + letterOf(drive) + (present ? ": done" : ": no disk"));
    // Resets add up, whatever their drive, until the next read stores the number with its attempt.
    ++pendingResets_;
}

void RunLog::diskRead(DriveIndex drive, uint8_t cylinder, uint8_t head, uint8_t sectorId,
                      uint8_t count, unsigned sectorSize, const ControllerResult& result) {
    // Besides its trace line, each read is stored under drive, cylinder, head and first sector.
    // readPhase and report later work from these stored attempts alone.
    endPrintedText();
    std::string line = "read drive " + letterOf(drive) + " cylinder " + std::to_string(cylinder) +
                       " head " + std::to_string(head) + " sector " + std::to_string(sectorId) +
                       " count " + std::to_string(count) + " size " + std::to_string(sectorSize) +
                       ": " + (result.failed ? "failed, " + result.reason : "ok");
    if (!result.skippedDeleted.empty()) {
        line += "; deleted " + sectorList(result.skippedDeleted, head) + " skipped";
        // After a failed read no sectors are listed as the source of the data.
        if (!result.failed) {
            line += "; data of " + sectorList(result.transferred, head);
        }
    }
    trace(line);

    const Address address{drive, cylinder, head, sectorId};
    // A repeated read of the same address finds the existing list, so order_ holds each address
    // once, in the order of first use, while its attempts gather in requests_.
    auto [it, added] = requests_.try_emplace(address);
    if (added) {
        order_.push_back(address);
    }
    it->second.push_back({count, sectorSize, result.failed, result.reason, pendingResets_,
                          result.skippedDeleted, result.transferred});
    // Cleared once stored, so that a retry shows only the resets made since the previous read.
    pendingResets_ = 0;
}

void RunLog::sectorRevolution(uint8_t drive, uint8_t cylinder, uint8_t head, uint8_t sectorId,
                              unsigned revolution) {
    // A later read of the same sector replaces the earlier revolution.
    revolutions_[{drive, cylinder, head, sectorId}] = revolution;
}

void RunLog::vectorRead(FarAddress value) {
    endPrintedText();
    trace("get vector 1Eh: " + farText(value));
}

void RunLog::vectorSet(FarAddress value) {
    endPrintedText();
    trace("set vector 1Eh: " + farText(value));
}

void RunLog::fileCreate(const std::string& dosName, bool failed, FileHandle handle,
                        const std::string& why) {
    endPrintedText();
    trace("create " + dosName +
          (failed ? ": failed, " + why : ": handle " + std::to_string(handle)));
    // A new create replaces the name, stage and reason of the one before, so the outcome speaks of
    // the last file the program tried to create.
    fileName_ = dosName;
    fileStage_ = failed ? FileStage::CreateFailed : FileStage::Open;
    fileWhy_ = failed ? why : "";
}

void RunLog::fileWrite(FileHandle handle, uint16_t count, uint16_t taken, bool failed,
                       const std::string& why) {
    endPrintedText();
    trace("write handle " + std::to_string(handle) + ": " + std::to_string(count) +
          " bytes asked, " + std::to_string(taken) + " taken" +
          (failed ? ", failed, " + why : (taken < count ? ", short: " + why : "")));
    // The stage leaves Open only once. The first failed or short write therefore keeps its reason,
    // and later writes or the close cannot cover it up.
    if (fileStage_ == FileStage::Open && (failed || taken < count)) {
        fileStage_ = failed ? FileStage::WriteFailed : FileStage::ShortWrite;
        fileWhy_ = why;
    }
}

void RunLog::fileClose(FileHandle handle, bool failed, const std::string& why,
                       const std::string& hostPath, std::uint64_t bytes,
                       const std::string& sha256) {
    endPrintedText();
    trace("close handle " + std::to_string(handle) + (failed ? ": failed, " + why : ": done"));
    if (failed) {
        if (fileStage_ == FileStage::Open) {
            fileStage_ = FileStage::CloseFailed;
            fileWhy_ = why;
        }
    } else if (fileStage_ == FileStage::Open) {
        fileStage_ = FileStage::Written;
        hostPath_ = hostPath;
        fileBytes_ = bytes;
        fileSha256_ = sha256;
    }
}

void RunLog::terminated(const RunOutcome& outcome) {
    // Flushes text that ended in none of the known texts, which would otherwise be missing from
    // the trace.
    endPrintedText();
    trace("terminate: status " + std::to_string(outcome.status));
}

// The lists found are never empty, because diskRead adds an attempt as soon as it creates one;
// callers rely on this when they use back().
const std::vector<RunLog::Attempt>* RunLog::attemptsAt(const Address& address) const {
    const auto it = requests_.find(address);
    return it == requests_.end() ? nullptr : &it->second;
}

// Works out from the stored reads how far the loading of blocks came. The last attempt at an
// address decides, so a block read on a retry counts as read.
RunLog::ReadPhase RunLog::readPhase() const {
    ReadPhase phase;
    if (order_.empty()) {
        return phase;
    }
    phase.started = true;
    // The drive of the very first read is taken as the source drive, and reads from other drives
    // are not considered.
    phase.drive = std::get<0>(order_.front());
    const auto* boot = attemptsAt({phase.drive, 0, 0, 1});
    phase.bootRead = boot != nullptr && !boot->back().failed;
    for (BlockNumber block = 0; block < kBlocksRead; ++block) {
        const BlockAddress a = locateBlock(block);
        const auto* attempts = attemptsAt({phase.drive, a.cylinder, a.head, a.sectorId});
        if (attempts == nullptr || attempts->back().failed) {
            // A block that was tried without success is a failure; one never asked for only means
            // that the run stopped there. With blocks 0 and 1 read and block 2 failed, staged is 2
            // and failed is true.
            phase.failed = attempts != nullptr;
            return phase;
        }
        if (!attempts->back().skippedDeleted.empty()) {
            // A skipped deleted sector means that the data came from a later one. The block still
            // counts as staged.
            phase.fromNextSector.push_back(block);
        }
        ++phase.staged;
    }
    phase.complete = true;
    return phase;
}

// The reason is that of the last attempt, and is left out if the block was never requested.
std::string RunLog::whereBlock(uint8_t drive, BlockNumber block) const {
    const BlockAddress a = locateBlock(block);
    std::string text = "cylinder " + std::to_string(a.cylinder) + ", head " +
                       std::to_string(a.head) + ", sector " + std::to_string(a.sectorId);
    if (const auto* attempts = attemptsAt({drive, a.cylinder, a.head, a.sectorId})) {
        text += ": " + attempts->back().reason;
    }
    return text;
}

void RunLog::driveNotReady(const std::string& why) {
    // The first reason is kept; later ones are ignored.
    if (notReady_.empty()) {
        notReady_ = why;
    }
}

RunOutcome RunLog::outcome() const {
    RunOutcome result = outcomeOfDialogue();
    // A drive that stopped answering is named, unless a read error already did.
    if (!notReady_.empty() && result.summary.find(notReady_) == std::string::npos) {
        result.summary += "; " + notReady_;
    }
    return result;
}

// The file stage alone decides whether a file was written. Only the Written stage goes on to
// compare the blocks in the file with the blocks read.
RunOutcome RunLog::outcomeOfDialogue() const {
    const std::string noFile = "no scenery file written: ";
    switch (fileStage_) {
        // A file still open when the run ends is treated like none at all, since only a close
        // completes it.
        case FileStage::None:
        case FileStage::Open: {
            const std::string where = lastPrompt_.empty() ? "a prompt" : lastPrompt_;
            // Checked before Esc, because running out of keys also reaches the program as Esc.
            if (keysEnded_) {
                return {kEndedAtPrompt, noFile + "the keyboard input ended at " + where};
            }
            if (escTaken_) {
                return {kEndedAtPrompt, noFile + "the run ended by Esc at " + where};
            }
            return {kEndedAtPrompt, noFile + "the run ended at " + where};
        }
        case FileStage::CreateFailed:
            return {kNoFileWritten, noFile + fileWhy_};
        case FileStage::WriteFailed:
            return {kNoFileWritten, noFile + "a write to " + fileName_ + " failed: " + fileWhy_};
        case FileStage::ShortWrite:
            return {kNoFileWritten, noFile + "the disk took only part of a write to " + fileName_ +
                                        ": " + fileWhy_};
        case FileStage::CloseFailed:
            return {kNoFileWritten, noFile + "closing " + fileName_ + " failed: " + fileWhy_};
        case FileStage::Written:
            break;
    }
    const ReadPhase phase = readPhase();
    // Whole blocks only: a remainder shorter than a block is not counted.
    const auto blocks = static_cast<BlockNumber>(fileBytes_ / kBlockBytes);
    RunOutcome result{kAllBlocksRead, "wrote " + hostPath_ + ": " + std::to_string(blocks) +
                                          (blocks == 1 ? " block" : " blocks")};
    // More blocks may have been staged than this file holds, so the test is for at least as many.
    if (phase.staged >= blocks) {
        result.summary += ", all read from the disk";
    } else {
        result.status = kSomeBlocksZero;
        // Blocks count from 0, so the number staged is also the first one missing. With 10 blocks
        // in the file and 7 staged, blocks 7 to 9 are zero bytes.
        const auto first = static_cast<BlockNumber>(phase.staged);
        result.summary +=
            "; " + blockRange(first, static_cast<BlockNumber>(blocks - 1)) + " zero bytes";
        if (phase.failed) {
            result.summary += " after a read error at block " + std::to_string(first) + " (" +
                              whereBlock(phase.drive, first) + ")";
            for (const Mounted& image : images_) {
                // A step setting that contradicts the image is a likely cause of the read error,
                // so it is mentioned only here, and only for the drive that was read.
                if (image.letter == 'A' + phase.drive && image.steppingAgainstImage) {
                    const bool forcedDouble = image.doubleStep.value_or(false);
                    result.summary += std::string("; ") +
                                      (forcedDouble ? "--double-step" : "--single-step") +
                                      " was given, though the image looks " +
                                      (forcedDouble ? "single" : "double") + "-stepped";
                }
            }
        }
    }
    std::vector<BlockNumber> moved;
    for (BlockNumber block : phase.fromNextSector) {
        // The read phase covers a fixed number of blocks whatever the file's length, so blocks
        // beyond the end of the file are left out.
        if (block < blocks) moved.push_back(block);
    }
    if (!moved.empty()) {
        std::string list;
        for (BlockNumber block : moved) {
            list += (list.empty() ? "" : ", ") + std::to_string(block);
        }
        result.summary += moved.size() == 1
                              ? "; block " + list +
                                    " holds the next sector's data: its sector has a deleted "
                                    "data mark"
                              : "; blocks " + list +
                                    " hold the next sector's data: their sectors have deleted "
                                    "data marks";
    }
    return result;
}

// Parts of the run that never took place are reported as null, not left out, so the top-level keys
// are the same for every run.
std::string RunLog::report(const RunOutcome& outcome, const std::string& timeUtc) const {
    json images = json::array();
    for (const Mounted& m : images_) {
        json image = {{"drive", std::string(1, m.letter)}};
        putPath(image, "path", m.path);
        image["format"] = m.format;
        image["bytes"] = m.size;
        image["sha256"] = m.sha256;
        // The two stepping keys appear only if imageStepping was called for this image.
        if (m.doubleStep) {
            image["double_step"] = *m.doubleStep;
            image["double_step_reason"] = m.doubleStepWhy;
        }
        images.push_back(image);
    }
    json requests = json::array();
    // Going through order_ keeps the requests in the order they were first made, which the sorted
    // map would lose. Every address in it has an entry in requests_, so at() does not throw.
    for (const Address& address : order_) {
        json attempts = json::array();
        for (const Attempt& a : requests_.at(address)) {
            json attempt = {{"count", a.count},
                            {"sectorSize", a.sectorSize},
                            {"resetsBefore", a.resetsBefore},
                            {"result", a.failed ? "failed" : "read"}};
            if (a.failed) {
                attempt["reason"] = a.reason;
            }
            if (!a.skippedDeleted.empty()) {
                attempt["deletedSkipped"] = sectorsJson(a.skippedDeleted);
                attempt["dataOf"] = sectorsJson(a.transferred);
            }
            attempts.push_back(attempt);
        }
        requests.push_back({{"drive", letterOf(std::get<0>(address))},
                            {"cylinder", std::get<1>(address)},
                            {"head", std::get<2>(address)},
                            {"sectorId", std::get<3>(address)},
                            {"attempts", attempts}});
        if (const auto it = revolutions_.find(address); it != revolutions_.end()) {
            // back() is the request added just above.
            requests.back()["revolution"] = it->second;
        }
    }

    const ReadPhase phase = readPhase();
    json readPhaseJson = nullptr;
    if (phase.started) {
        readPhaseJson = {{"drive", letterOf(phase.drive)},
                         {"bootTrack", phase.bootRead ? "read" : "unreadable"},
                         {"blocksStaged", phase.staged}};
        if (phase.complete) {
            readPhaseJson["outcome"] = "good disk operation";
        } else if (phase.failed) {
            readPhaseJson["outcome"] = "disk error";
            // With blocks numbered from 0, the count of staged blocks is also the number of the
            // one that failed.
            readPhaseJson["failedBlock"] = phase.staged;
        } else {
            readPhaseJson["outcome"] = "incomplete";
        }
        json marks = json::array();
        for (BlockNumber block : phase.fromNextSector) {
            const BlockAddress a = locateBlock(block);
            // readPhase listed the block from this same attempt, so the entry exists and is the
            // last in its list.
            const Attempt& last =
                requests_.at({phase.drive, a.cylinder, a.head, a.sectorId}).back();
            marks.push_back({{"block", block},
                             {"deletedSkipped", sectorsJson(last.skippedDeleted)},
                             {"dataOf", sectorsJson(last.transferred)}});
        }
        readPhaseJson["blocksFromNextSector"] = marks;
    }

    json entry = nullptr;
    // The entry is found by the extension after the last point, compared with case. Index 2, for
    // example, gives the letter "c". Without a point or a match the entry stays null.
    const std::size_t point = fileName_.rfind('.');
    if (point != std::string::npos) {
        const std::string extension = fileName_.substr(point + 1);
        for (uint8_t i = 0; i < kCatalogueSize; ++i) {
            if (extension == CatalogueExtensions[i]) {
                entry = {{"letter", std::string(1, static_cast<char>('a' + i))},
                         {"extension", extension},
                         {"blocks", CatalogueBlockCounts[i]}};
            }
        }
    }

    json file = nullptr;
    json blocks = nullptr;
    if (fileStage_ == FileStage::Written) {
        file = {{"name", fileName_}};
        putPath(file, "path", hostPath_);
        file["bytes"] = fileBytes_;
        file["sha256"] = fileSha256_;
        const auto inFile = static_cast<unsigned>(fileBytes_ / kBlockBytes);
        // Staged blocks beyond the end of the file must not count, or the subtraction for
        // zeroFilled would wrap below zero.
        const unsigned staged = std::min(phase.staged, inFile);
        unsigned moved = 0;
        for (BlockNumber block : phase.fromNextSector) {
            // Such blocks lie below both the staged count and the file's length, so `moved` never
            // exceeds `staged`. With 10 blocks in the file, 7 staged and 1 moved, the report gives
            // 6 read, 3 zero-filled and 1 from the next sector, again 10 in all.
            if (block < inFile) ++moved;
        }
        blocks = {{"inFile", inFile},
                  {"read", staged - moved},
                  {"zeroFilled", inFile - staged},
                  {"fromNextSector", moved}};
    } else if (fileStage_ != FileStage::None && fileStage_ != FileStage::Open) {
        // The conditions above leave exactly these four stages. A new failure stage needs an entry
        // here, or at() throws while the report is being made.
        static const std::map<FileStage, const char*> stages = {
            {FileStage::CreateFailed, "create"},
            {FileStage::WriteFailed, "write"},
            {FileStage::ShortWrite, "short write"},
            {FileStage::CloseFailed, "close"},
        };
        file = {{"name", fileName_}, {"failed", stages.at(fileStage_)}, {"reason", fileWhy_}};
    }

    const json report = {{"program", "ksconv"},
                         {"version", KSCONV_VERSION},
                         {"time", timeUtc},
                         {"exitStatus", outcome.status},
                         {"summary", readableUtf8(outcome.summary)},
                         {"images", images},
                         {"disketteRequests", requests},
                         {"readPhase", readPhaseJson},
                         {"catalogueEntry", entry},
                         {"file", file},
                         {"blocks", blocks}};
    // Every text went through readableUtf8; the handler is a second line of defence.
    return report.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}
