// What happened on the emulated PC during a run, for the JSON run report.
#include "platform/host/run_log.h"

#include <cstring>

#include "conversion/catalogue.h"
#include "disk/layout.h"

using nlohmann::json;

// Images are kept in the order of mounting, and imageStepping() adds to the last one, so it has to
// be called after this and before the next mount.
void RunLog::mountedImage(char letter, const std::string& path, const std::string& format,
                          std::uint64_t size, const std::string& sha256) {
    images_.push_back({{"drive", std::string(1, letter)},
                       {"path", path},
                       {"format", format},
                       {"bytes", size},
                       {"sha256", sha256}});
}

void RunLog::imageStepping(bool doubleStep, const std::string& why) {
    // Calling back() on an empty array is undefined, so without an image the call does nothing.
    if (!images_.empty()) {
        images_.back()["double_step"] = doubleStep;
        images_.back()["double_step_reason"] = why;
    }
}

// Requests are grouped by the address they start at, and a retry adds an attempt to the same
// entry. A failed read, two resets and a second read give two attempts, with `resetsBefore` 0 and
// 2.
void RunLog::diskRead(uint8_t drive, uint8_t cylinder, uint8_t head, uint8_t sectorId,
                      uint8_t count, unsigned sectorSize, bool failed, const std::string& reason) {
    const Address address{drive, cylinder, head, sectorId};
    auto [it, added] = requests_.try_emplace(address);
    if (added) {
        // The map sorts by address, so the order in which addresses were first requested is kept
        // apart.
        order_.push_back(address);
    }
    it->second.push_back({count, sectorSize, failed, reason, pendingResets_});
    pendingResets_ = 0;
}

void RunLog::sectorRevolution(uint8_t drive, uint8_t cylinder, uint8_t head, uint8_t sectorId,
                              unsigned revolution) {
    // A later call for the same sector replaces the earlier one. report() shows the value only for
    // an address that diskRead() also recorded.
    revolutions_[{drive, cylinder, head, sectorId}] = revolution;
}

void RunLog::diskReset(uint8_t) {
    // The drive is ignored: a reset counts towards the next read, whichever drive that is on.
    ++pendingResets_;
}

void RunLog::fileCreated(const std::string& dosName) {
    // Only the name is noted, for the catalogue lookup in report(). The outcome comes later from
    // fileWritten() or fileFailed(), each replacing `file_` whole.
    createdName_ = dosName;
}

void RunLog::fileCreateFailed(const std::string& dosName, const std::string& reason) {
    createdName_ = dosName;
    file_ = {{"name", dosName}, {"failed", "create"}, {"reason", reason}};
}

void RunLog::fileFailed(const std::string& dosName, const std::string& stage,
                        const std::string& reason) {
    file_ = {{"name", dosName}, {"failed", stage}, {"reason", reason}};
}

void RunLog::fileWritten(const std::string& dosName, const std::string& hostPath,
                         std::uint64_t bytes, const std::string& sha256) {
    file_ = {{"name", dosName}, {"path", hostPath}, {"bytes", bytes}, {"sha256", sha256}};
}

// Null means never requested. A list that is found holds at least one attempt, since diskRead()
// adds one as it makes the entry; readPhase() relies on that when it calls back().
const std::vector<RunLog::Attempt>* RunLog::attemptsAt(const Address& address) const {
    const auto it = requests_.find(address);
    return it == requests_.end() ? nullptr : &it->second;
}

// Rebuilds the outcome from the log, walking the blocks in order up to the first gap. The last
// attempt at an address decides, so a block read on a retry counts as staged.
json RunLog::readPhase() const {
    if (order_.empty()) {
        return nullptr;
    }
    // The drive of the first request stands for the whole phase; requests to others still appear
    // in the report's list.
    const uint8_t drive = std::get<0>(order_.front());
    const auto* boot = attemptsAt({drive, 0, 0, 1});
    json phase = {{"drive", std::string(1, static_cast<char>('A' + drive))},
                  {"bootTrack", boot != nullptr && !boot->back().failed ? "read" : "unreadable"}};
    unsigned staged = 0;
    for (BlockNumber block = 0; block < kBlocksRead; ++block) {
        const BlockAddress a = locateBlock(block);
        const auto* attempts = attemptsAt({drive, a.cylinder, a.head, a.sectorId});
        // If blocks 0 to 2 were read and block 3 last failed, 3 blocks are staged and
        // `failedBlock` is 3. If block 3 was never requested, the outcome is "incomplete" and no
        // failed block is named.
        if (attempts == nullptr || attempts->back().failed) {
            phase["blocksStaged"] = staged;
            if (attempts != nullptr) {
                phase["outcome"] = "disk error";
                phase["failedBlock"] = block;
            } else {
                phase["outcome"] = "incomplete";
            }
            return phase;
        }
        ++staged;
    }
    phase["blocksStaged"] = staged;
    phase["outcome"] = "good disk operation";
    return phase;
}

json RunLog::report() const {
    json requests = json::array();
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
            attempts.push_back(attempt);
        }
        requests.push_back(
            {{"drive", std::string(1, static_cast<char>('A' + std::get<0>(address)))},
             {"cylinder", std::get<1>(address)},
             {"head", std::get<2>(address)},
             {"sectorId", std::get<3>(address)},
             {"attempts", attempts}});
        if (const auto it = revolutions_.find(address); it != revolutions_.end()) {
            requests.back()["revolution"] = it->second;
        }
    }

    // Stays null when no name was noted, the name has no point, or its extension is not in the
    // catalogue. An entry's letter follows from its index: 0 gives "a", 2 gives "c".
    json entry = nullptr;
    const std::size_t point = createdName_.rfind('.');
    if (point != std::string::npos) {
        const std::string extension = createdName_.substr(point + 1);
        for (uint8_t i = 0; i < kCatalogueSize; ++i) {
            if (extension == CatalogueExtensions[i]) {
                entry = {{"letter", std::string(1, static_cast<char>('a' + i))},
                         {"extension", extension},
                         {"blocks", CatalogueBlockCounts[i]}};
            }
        }
    }

    // checkReportTarget() recognises an earlier report by this "program" value, so changing it
    // here alone would make later runs refuse to replace their own reports.
    return {{"program", "ksconv"},          {"images", images_},
            {"disketteRequests", requests}, {"readPhase", readPhase()},
            {"catalogueEntry", entry},      {"file", file_.is_null() ? json(nullptr) : file_}};
}
