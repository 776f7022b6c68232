// The outcome of a run from the record of its calls: what became of the file,
// how far the read phase came, and a drive that did not answer.
#include "outcome/run_outcome.h"

#include "outcome/read_phase_seen.h"
#include "outcome/screen_texts.h"

namespace {

using FileStage = CallRecord::FileStage;

// Turns the record of a run into an exit status and a summary line. The stage the file reached
// decides first: unless the file was written, the line says why there is none. For a written file,
// its size in blocks is compared with the number of blocks the read phase staged, and clauses on
// zero bytes, stepping and deleted marks are appended in that order. A drive that did not answer
// is added last, once the rest of the line can be searched for it.
constexpr std::uint64_t kBlockBytes = kSlotBytes;

// Both ends are included and the verb is part of the text: 3 and 3 give "block 3 is", 3 and 7 give
// "blocks 3 to 7 are".
std::string blockRange(BlockNumber first, BlockNumber last) {
    return first == last
               ? "block " + std::to_string(first) + " is"
               : "blocks " + std::to_string(first) + " to " + std::to_string(last) + " are";
}

// The outcome as the dialogue, the read phase and the writer left it.
RunOutcome outcomeOfDialogue(const CallRecord& record) {
    const std::string noFile = "no scenery file written: ";
    switch (record.fileStage) {
        case FileStage::None:
        case FileStage::Open: {
            const std::string prompt = promptShownLast(record);
            const std::string where = prompt.empty() ? "a prompt" : prompt;
            // Tested before Esc, so a record with both flags set is reported as ended input.
            if (record.keysEnded) {
                return {kEndedAtPrompt, noFile + "the keyboard input ended at " + where};
            }
            if (record.escTaken) {
                return {kEndedAtPrompt, noFile + "the run ended by Esc at " + where};
            }
            return {kEndedAtPrompt, noFile + "the run ended at " + where};
        }
        case FileStage::CreateFailed:
            return {kNoFileWritten, noFile + record.fileWhy};
        case FileStage::WriteFailed:
            return {kNoFileWritten,
                    noFile + "a write to " + record.fileName + " failed: " + record.fileWhy};
        case FileStage::ShortWrite:
            return {kNoFileWritten, noFile + "the disk took only part of a write to " +
                                        record.fileName + ": " + record.fileWhy};
        case FileStage::CloseFailed:
            return {kNoFileWritten,
                    noFile + "closing " + record.fileName + " failed: " + record.fileWhy};
        // The one stage that leaves the switch without returning; the code below may count on a
        // finished file.
        case FileStage::Written:
            break;
    }
    const ReadPhaseSeen phase = readPhaseSeen(record);
    const auto blocks = static_cast<BlockNumber>(record.fileBytes / kBlockBytes);
    RunOutcome result{kAllBlocksRead, "wrote " + record.hostPath + ": " + std::to_string(blocks) +
                                          (blocks == 1 ? " block" : " blocks")};
    // The read phase may stage more than the file takes. With 60 blocks staged and 40 in the file,
    // the file is whole, and a read error at block 60 does not change its status.
    if (phase.staged >= blocks) {
        result.summary += ", all read from the disk";
    } else {
        result.status = kSomeBlocksZero;
        // Blocks are staged from 0 upwards, so the count is the number of the first one missing:
        // 10 staged of 16 gives "blocks 10 to 15 are zero bytes". At least one block is missing in
        // this branch, so blocks - 1 cannot wrap.
        const auto first = static_cast<BlockNumber>(phase.staged);
        result.summary +=
            "; " + blockRange(first, static_cast<BlockNumber>(blocks - 1)) + " zero bytes";
        if (phase.failed) {
            result.summary += " after a read error at block " + std::to_string(first) + " (" +
                              whereBlock(record, phase.drive, first) + ")";
            for (const CallRecord::Image& image : record.images) {
                // Only the image in the drive that was read can explain the error; the images in
                // other drives are passed over.
                if (image.letter == driveLetter(phase.drive) && image.steppingAgainstImage) {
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
        // A block staged beyond the end of the file has no place in the summary, since its data is
        // not in the file.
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

}  // namespace

RunOutcome outcomeOf(const CallRecord& record) {
    RunOutcome result = outcomeOfDialogue(record);
    // A drive that stopped answering is named, unless a read error already did.
    if (!record.notReady.empty() && result.summary.find(record.notReady) == std::string::npos) {
        result.summary += "; " + record.notReady;
    }
    return result;
}
