// What happened on the emulated PC during a run. The emulated PC sends one
// event per service call; each event writes its trace line (with --trace) and
// is kept for the outcome of the run and its JSON report.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "emulated_pc/diskette/controller.h"
#include "run/pc_services.h"

// The exit status of a run and the one line that says what happened.
struct RunOutcome {
    int status = 0;
    std::string summary;  // without "ksconv: " and without a line break
};

// Exit statuses of the host program.
enum ExitStatus : int {
    kAllBlocksRead = 0,     // the file was written, every block read from the disk
    kSomeBlocksZero = 1,    // the file was written, some blocks are zero bytes
    kUsageError = 2,        // nothing ran
    kNoFileWritten = 3,     // create, a write or the close failed
    kEndedAtPrompt = 4,     // Esc or the end of the keys at a prompt
    kReportNotWritten = 5,  // the run report or the kept flux could not be written at the end
    kInternalError = 6,     // the host program itself failed
};

class RunLog {
  public:
    // With `traceFd` >= 0, every event writes its trace line there.
    explicit RunLog(int traceFd = -1);

    void mountedImage(char letter, const std::string& path, const std::string& format,
                      std::uint64_t size, const std::string& sha256);
    // How the last mounted image's tracks meet the drive's, and why.
    // `againstImage`: the stepping was forced by an option against what the
    // image's ID fields show, which the summary of a failed read then names.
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
    void terminated(const RunOutcome& outcome);
    // A read timed out because the drive reading a real disk did not answer,
    // and why: the summary names the first such cause.
    void driveNotReady(const std::string& why);

    // The outcome of the run so far: its exit status and summary.
    RunOutcome outcome() const;

    // The JSON report of the run, ending with a line break.
    std::string report(const RunOutcome& outcome, const std::string& timeUtc) const;

  private:
    RunOutcome outcomeOfDialogue() const;

    struct Attempt {
        unsigned count;
        unsigned sectorSize;
        bool failed;
        std::string reason;
        unsigned resetsBefore;
        std::vector<ControllerResult::SectorAt> skippedDeleted;
        std::vector<ControllerResult::SectorAt> transferred;
    };
    using Address = std::tuple<uint8_t, uint8_t, uint8_t, uint8_t>;  // drive, cylinder, head, ID
    struct Mounted {
        char letter;
        std::string path;
        std::string format;
        std::uint64_t size;
        std::string sha256;
        std::optional<bool> doubleStep;
        std::string doubleStepWhy;
        bool steppingAgainstImage = false;
    };
    enum class FileStage {
        None,
        CreateFailed,
        Open,
        WriteFailed,
        ShortWrite,
        CloseFailed,
        Written
    };
    struct ReadPhase {
        bool started = false;
        uint8_t drive = 0;
        bool bootRead = false;
        unsigned staged = 0;  // blocks read before the first that failed
        bool failed = false;  // a block failed all its attempts
        bool complete = false;
        std::vector<BlockNumber> fromNextSector;  // staged blocks a deleted mark moved up
    };

    void trace(const std::string& line);
    void endPrintedText();
    const std::vector<Attempt>* attemptsAt(const Address& address) const;
    ReadPhase readPhase() const;
    std::string whereBlock(uint8_t drive, BlockNumber block) const;

    int traceFd_;
    std::vector<Mounted> images_;
    std::string printing_;    // the text being printed, up to the next other call
    std::string lastPrompt_;  // the prompt shown last, in words
    std::vector<Address> order_;
    std::map<Address, std::vector<Attempt>> requests_;
    std::map<Address, unsigned> revolutions_;
    unsigned pendingResets_ = 0;
    bool escTaken_ = false;
    std::string notReady_;  // why a drive first did not answer; empty while all did
    bool keysEnded_ = false;
    FileStage fileStage_ = FileStage::None;
    std::string fileName_;  // the DOS name asked for
    std::string fileWhy_;
    std::string hostPath_;
    std::uint64_t fileBytes_ = 0;
    std::string fileSha256_;
};
