// The JSON report of a run, from the record of its calls and the core's
// catalogue and layout.
#include "outcome/run_report.h"

#include <algorithm>
#include <ctime>
#include <map>
#include <nlohmann/json.hpp>

#include "conversion/catalogue.h"
#include "outcome/read_phase_seen.h"
#include "outcome/readable_path.h"

using nlohmann::json;

namespace {

using FileStage = CallRecord::FileStage;

// Builds the JSON report from the record, the outcome already decided and the catalogue. runReport
// works out the read phase once and uses it both for the phase's own section and for the block
// counts, so the two agree. The helpers each turn one part of the record into a JSON value, with
// null where a part has nothing to tell. Paths and the summary are made readable UTF-8 on the way
// in, because JSON text has to be Unicode.
constexpr std::uint64_t kBlockBytes = kSlotBytes;

std::string letterOf(DriveIndex drive) {
    return std::string(1, driveLetter(drive));
}

json sectorsJson(const std::vector<ControllerResult::SectorAt>& list) {
    // Starting from an explicit array makes an empty list come out as [] and not as null.
    json sectors = json::array();
    for (const auto& at : list) {
        sectors.push_back({{"head", at.head}, {"sectorId", at.sectorId}});
    }
    return sectors;
}

// A path as readable text, with its exact bytes beside it when it is not UTF-8.
void putPath(json& object, const std::string& key, const std::string& path) {
    object[key] = readableUtf8(path);
    if (!isUtf8(path)) {
        // The added key is built from the first: "path" gets "pathBytes" beside it. Its presence
        // tells a reader that the readable text may not name the file exactly.
        object[key + "Bytes"] = hexBytes(path);
    }
}

json imagesJson(const CallRecord& record) {
    json images = json::array();
    for (const CallRecord::Image& m : record.images) {
        json image = {{"drive", std::string(1, m.letter)}};
        putPath(image, "path", m.path);
        image["format"] = m.format;
        image["bytes"] = m.size;
        image["sha256"] = m.sha256;
        // Without a stepping decision both keys are left out, which a reader can tell apart from
        // false.
        if (m.doubleStep) {
            image["double_step"] = *m.doubleStep;
            image["double_step_reason"] = m.doubleStepWhy;
        }
        images.push_back(image);
    }
    return images;
}

json requestsJson(const CallRecord& record) {
    json requests = json::array();
    for (const CallRecord::Address& address : record.order) {
        json attempts = json::array();
        // The requests follow the record's order, each with the attempts stored for its address.
        // An address in the order without an entry in requests would make at() throw.
        for (const CallRecord::Attempt& a : record.requests.at(address)) {
            json attempt = {{"count", a.count},
                            {"sectorSize", a.sectorSize},
                            {"resetsBefore", a.resetsBefore},
                            {"result", a.failed ? "failed" : "read"}};
            if (a.failed) {
                attempt["reason"] = a.reason;
            }
            // The two lists go together: the sectors passed over for their deleted marks, and
            // those whose data was transferred.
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
        if (const auto it = record.revolutions.find(address); it != record.revolutions.end()) {
            // back() is the request pushed just above, so this must stay after the push and within
            // the same turn of the loop.
            requests.back()["revolution"] = it->second;
        }
    }
    return requests;
}

json readPhaseJson(const CallRecord& record, const ReadPhaseSeen& phase) {
    if (!phase.started) {
        // Becomes JSON null: no diskette request was recorded, so there is no drive to name.
        return nullptr;
    }
    json result = {{"drive", letterOf(phase.drive)},
                   {"bootTrack", phase.bootRead ? "read" : "unreadable"},
                   {"blocksStaged", phase.staged}};
    if (phase.complete) {
        result["outcome"] = "good disk operation";
    } else if (phase.failed) {
        result["outcome"] = "disk error";
        // Staging stops at the first failure, so the count doubles as the block's number: with
        // blocks 0 to 11 staged, both values are 12.
        result["failedBlock"] = phase.staged;
    } else {
        // The requests stopped before the phase was through, without a block whose last read
        // failed.
        result["outcome"] = "incomplete";
    }
    json marks = json::array();
    for (BlockNumber block : phase.fromNextSector) {
        // The pointer needs no test: a block enters fromNextSector only after lastReadOf found its
        // attempt in the same record and on the same drive.
        const CallRecord::Attempt& last = *lastReadOf(record, phase.drive, block);
        marks.push_back({{"block", block},
                         {"deletedSkipped", sectorsJson(last.skippedDeleted)},
                         {"dataOf", sectorsJson(last.transferred)}});
    }
    result["blocksFromNextSector"] = marks;
    return result;
}

// The catalogue entry whose extension the file name carries.
json catalogueEntryJson(const std::string& fileName) {
    json entry = nullptr;
    // The last point counts, and a name without one leaves the entry null.
    const std::size_t point = fileName.rfind('.');
    if (point != std::string::npos) {
        const std::string extension = fileName.substr(point + 1);
        for (uint8_t i = 0; i < kCatalogueSize; ++i) {
            // The comparison is exact, upper and lower case included. The loop runs on after a
            // match, so if two entries shared an extension the later one would be reported.
            if (extension == CatalogueExtensions[i]) {
                entry = {{"letter", std::string(1, static_cast<char>('a' + i))},
                         {"extension", extension},
                         {"blocks", CatalogueBlockCounts[i]}};
            }
        }
    }
    return entry;
}

}  // namespace

std::string runReport(const CallRecord& record, const RunOutcome& outcome,
                      const std::string& timeUtc) {
    const ReadPhaseSeen phase = readPhaseSeen(record);
    // Both stay null when the run ended before a file was created; a failed stage fills in only
    // the file.
    json file = nullptr;
    json blocks = nullptr;
    if (record.fileStage == FileStage::Written) {
        file = {{"name", record.fileName}};
        putPath(file, "path", record.hostPath);
        file["bytes"] = record.fileBytes;
        file["sha256"] = record.fileSha256;
        const auto inFile = static_cast<unsigned>(record.fileBytes / kBlockBytes);
        // Staged blocks beyond the file's end are cut off here, which also keeps inFile - staged
        // from wrapping below zero.
        const unsigned staged = std::min(phase.staged, inFile);
        unsigned moved = 0;
        for (BlockNumber block : phase.fromNextSector) {
            if (block < inFile) ++moved;
        }
        // The last three counts add up to inFile: 40 blocks in the file, 30 staged and 2 of them
        // moved give 28 read, 10 zero-filled and 2 from the next sector.
        blocks = {{"inFile", inFile},
                  {"read", staged - moved},
                  {"zeroFilled", inFile - staged},
                  {"fromNextSector", moved}};
    } else if (record.fileStage != FileStage::None && record.fileStage != FileStage::Open) {
        // This must name each stage that can reach the branch, since at() throws for one that is
        // not listed. A new failure stage needs an entry here.
        static const std::map<FileStage, const char*> stages = {
            {FileStage::CreateFailed, "create"},
            {FileStage::WriteFailed, "write"},
            {FileStage::ShortWrite, "short write"},
            {FileStage::CloseFailed, "close"},
        };
        file = {{"name", record.fileName},
                {"failed", stages.at(record.fileStage)},
                {"reason", record.fileWhy}};
    }

    // The default nlohmann object keeps its keys sorted by name, so the printed order is
    // alphabetical and not the one written here.
    const json report = {{"program", "ksconv"},
                         {"version", KSCONV_VERSION},
                         {"time", timeUtc},
                         {"exitStatus", outcome.status},
                         {"summary", readableUtf8(outcome.summary)},
                         {"images", imagesJson(record)},
                         {"disketteRequests", requestsJson(record)},
                         {"readPhase", readPhaseJson(record, phase)},
                         {"catalogueEntry", catalogueEntryJson(record.fileName)},
                         {"file", file},
                         {"blocks", blocks}};
    // Every text went through readableUtf8; the handler is a second line of defence.
    return report.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

std::string utcNow() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    // Starts empty, so a time that gmtime_r cannot convert gives an empty string.
    char text[32] = "";
    if (::gmtime_r(&now, &parts) != nullptr) {
        std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    }
    return text;
}
