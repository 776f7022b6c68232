// Fuzz target: key streams and disk or file faults through a whole run on the test PC,
// checked against a model of the dialogue written apart from the converter.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "tests/support/expected_screen.h"
#include "tests/support/fake_pc.h"

namespace {

// The catalogue as the product describes it, entry a to l.
const char* const kExtensions[12] = {"A", "B",  "G",   "D",   "E",   "Z",
                                     "H", "TH", "IOT", "KAP", "LAM", "OTH"};
const unsigned kBlockCounts[12] = {130, 130, 130, 130, 130, 130, 177, 161, 130, 130, 178, 255};

constexpr unsigned kBootAttempts = 5;
constexpr unsigned kBlockAttempts = 3;
constexpr unsigned kBlocks = 255;
constexpr unsigned kChunkBlocks = 32;

// Where the scenery disk keeps block n: five a track, IDs 101 to 105, from
// cylinder 1 of head 0 up to cylinder 39, then head 1 from cylinder 0.
uint32_t blockAddressKey(unsigned block) {
    const unsigned track = block / 5 + 1;
    const unsigned id = 101 + block % 5;
    return track < 40
               ? FakePc::addressKey(static_cast<uint8_t>(track), 0, static_cast<uint8_t>(id))
               : FakePc::addressKey(static_cast<uint8_t>(track - 40), 1, static_cast<uint8_t>(id));
}

[[noreturn]] void fail(const FakePc& pc, std::size_t at, const std::string& what) {
    std::fprintf(stderr, "dialogue model: %s at screen offset %zu\n", what.c_str(), at);
    std::fprintf(stderr, "screen so far: ");
    for (std::size_t i = 0; i < pc.screen.size() && i < at + 80; ++i) {
        const unsigned char c = static_cast<unsigned char>(pc.screen[i]);
        std::fprintf(stderr, c >= 32 && c < 127 ? "%c" : "\\x%02x", c);
    }
    std::fprintf(stderr, "\n");
    std::abort();
}

// Walks the screen text by text, the keys as the fake hands them out.
class Screen {
  public:
    Screen(const FakePc& pc, const std::string& keys) : pc_(pc), keys_(keys) {}

    void expect(const std::string& text) {
        if (pc_.screen.compare(at_, text.size(), text) != 0) {
            fail(pc_, at_, "expected \"" + printable(text) + "\"");
        }
        at_ += text.size();
    }
    void expectEnd() {
        if (at_ != pc_.screen.size()) {
            fail(pc_, at_, "the screen goes on after the run should have ended");
        }
    }
    int nextKey() {
        return next_ < keys_.size() ? static_cast<unsigned char>(keys_[next_++]) : kEscKey;
    }

    // One prompt cycle; the chosen letter, or 0 when Esc ended the run.
    template <typename Echo>
    char ask(const std::string& prompt, Echo echo, int letters) {
        for (;;) {
            expect(prompt);
            int key = nextKey();
            if (key == kEscKey) {
                return 0;
            }
            if (key >= 'a') {
                key -= 'a' - 'A';
            }
            expect(echo(static_cast<char>(key)));
            if (key >= 'A' && key < 'A' + letters) {
                return static_cast<char>(key);
            }
            expect(screen::kImproper);
        }
    }
    std::size_t at() const { return at_; }

  private:
    static std::string printable(const std::string& text) {
        std::string out;
        for (char c : text.substr(0, 40)) {
            out += (c >= 32 && c < 127) ? std::string(1, c) : "?";
        }
        return out;
    }
    const FakePc& pc_;
    const std::string& keys_;
    std::size_t at_ = 0;
    std::size_t next_ = 0;
};

// Whether a read at an address fails all of its attempts, given the faults set up.
bool failsAllAttempts(const std::map<uint32_t, int>& failures, bool readable, uint32_t key,
                      unsigned attempts) {
    if (!readable) {
        return true;
    }
    const auto found = failures.find(key);
    return found != failures.end() && (found->second < 0 || unsigned(found->second) >= attempts);
}

void check(const FakePc& pc, const std::map<uint32_t, int>& failures, const std::string& keys) {
    if (!pc.terminated || pc.count(FakePc::Op::Terminate) != 1) {
        fail(pc, 0, "the run did not end exactly once");
    }
    if (!(pc.vector == kBiosDisketteTableAddress)) {
        fail(pc, 0, "vector 1Eh was not given back");
    }
    Screen screen(pc, keys);
    const char source = screen.ask(screen::kSourcePrompt, screen::driveEcho, 16);
    if (source == 0) {
        screen.expectEnd();
        if (pc.fileCreated || pc.count(FakePc::Op::Read) != 0) {
            fail(pc, screen.at(), "Esc at the first prompt, yet the disk or a file was touched");
        }
        return;
    }

    // Read phase: the boot track, then blocks until the first that never reads.
    if (failsAllAttempts(failures, pc.readable, FakePc::addressKey(0, 0, 1), kBootAttempts)) {
        screen.expect(screen::kDiskError);
    }
    unsigned readBlocks = 0;
    while (readBlocks < kBlocks) {
        if (failsAllAttempts(failures, pc.readable, blockAddressKey(readBlocks), kBlockAttempts)) {
            break;
        }
        ++readBlocks;
    }
    screen.expect(readBlocks == kBlocks ? screen::kGood : screen::kDiskError);

    const char entry = screen.ask(screen::kMenu, screen::catalogueEcho, 12);
    if (entry == 0) {
        screen.expectEnd();
        if (pc.fileCreated) {
            fail(pc, screen.at(), "a file after two answers");
        }
        return;
    }
    const char destination = screen.ask(screen::kDestinationPrompt, screen::driveEcho, 12);
    if (destination == 0) {
        screen.expectEnd();
        if (pc.fileCreated) {
            fail(pc, screen.at(), "a file after two answers");
        }
        return;
    }

    // Three accepted answers: the writer.
    const unsigned index = static_cast<unsigned>(entry - 'A');
    const std::string name = std::string(1, destination) + ":scenery." + kExtensions[index];
    if (pc.createdName != name) {
        fail(pc, screen.at(), "the file is named " + pc.createdName + ", not " + name);
    }
    const unsigned blocks = kBlockCounts[index];
    const int chunks = static_cast<int>((blocks + kChunkBlocks - 1) / kChunkBlocks);
    const bool writeFails = pc.writeFailsAtChunk >= 0 && pc.writeFailsAtChunk < chunks;
    const bool shortWrite = pc.shortWriteAtChunk >= 0 && pc.shortWriteAtChunk < chunks;
    const bool failed = pc.createFails || writeFails || shortWrite || pc.closeFails;
    if (failed) {
        screen.expect(screen::kDiskError);
    }
    screen.expectEnd();
    if (pc.fileCreated == pc.createFails) {
        fail(pc, screen.at(), "the file was created against the service's answer");
    }
    if (!failed) {
        if (!pc.fileClosed || pc.file.size() != blocks * 1024u) {
            fail(pc, screen.at(), "the file is not whole");
        }
        // Block by block: the slots the read phase filled, then zeros.
        uint8_t expected[1024];
        for (unsigned block = 0; block < blocks; ++block) {
            if (block < readBlocks) {
                fillFakeBlock(static_cast<BlockNumber>(block), expected);
            } else {
                std::memset(expected, 0, sizeof expected);
            }
            const uint8_t* got = pc.file.data() + block * 1024u;
            if (std::memcmp(got, expected, sizeof expected) != 0) {
                unsigned i = 0;
                while (got[i] == expected[i]) {
                    ++i;
                }
                fail(pc, screen.at(),
                     "file byte " + std::to_string(block * 1024u + i) + " is wrong");
            }
        }
    }
}

}  // namespace

// Input: a flags byte, two chunk numbers, up to three read faults, then the keys.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    std::size_t at = 0;
    auto take = [&]() -> uint8_t { return at < size ? data[at++] : 0; };
    // One fake for every input: a new one would map and clear its staging
    // area afresh each time, which costs more than the run itself.
    static FakePc pc;
    pc.restart();
    const uint8_t flags = take();
    pc.readable = (flags & 1) == 0;
    pc.createFails = (flags & 2) != 0;
    pc.closeFails = (flags & 4) != 0;
    const uint8_t writeChunk = take();
    const uint8_t shortChunk = take();
    pc.writeFailsAtChunk = (flags & 8) != 0 ? writeChunk % 9 : -1;
    pc.shortWriteAtChunk = (flags & 16) != 0 ? shortChunk % 9 : -1;
    const unsigned faults = take() % 4;
    for (unsigned i = 0; i < faults; ++i) {
        const uint8_t where = take();
        const int8_t count = static_cast<int8_t>(take());
        const uint32_t key = where < kBlocks ? blockAddressKey(where) : FakePc::addressKey(0, 0, 1);
        pc.failuresAt[key] = count < 0 ? -1 : count % 6;
    }
    const std::map<uint32_t, int> failures = pc.failuresAt;
    pc.keys.assign(reinterpret_cast<const char*>(data) + at, size - at);
    const std::string keys = pc.keys;
    runOnFake(pc);
    check(pc, failures, keys);
    return 0;
}
