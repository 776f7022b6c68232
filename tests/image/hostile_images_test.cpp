// Hostile image files through the whole loading path: each is refused with a
// message naming it, or loads with nothing a read could take whole; none
// crashes, hangs, or changes the file it reads.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "image/image_file.h"
#include "image/io/byte_writer.h"
#include "image/io/pce_chunks.h"
#include "image/sector/teledisk_crc.h"
#include "tests/image/hostile_files.h"
#include "tests/image/small_images.h"
#include "tests/support/files.h"
#include "tests/support/imd_writer.h"
#include "tests/support/run_process.h"
#include "tests/support/scenery_fixture.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/teledisk_lzw_literal.h"
#include "tests/support/zip_writer.h"
#include "tools/bitstream/bitstream_writer.h"
#include "tools/bitstream/pce_transcopy_writer.h"
#include "tools/flux/a2r_writer.h"
#include "tools/flux/flux_writer.h"
#include "tools/flux/fluxengine_writer.h"

namespace {

namespace fs = std::filesystem;

// An ImageDisk file of one 1-sector track with the header fields given.
std::vector<uint8_t> oneTrackImd(ImdTrackHeader header, uint8_t type, std::size_t bytes) {
    // The record's length comes from `bytes` alone and not from the header, so the caller keeps
    // the two in step: size code 7 goes with 16384 bytes, which is 128 << 7, and a size table
    // entry of 100 goes with 100 bytes.
    ImdWriter w;
    w.track(header).record(type, imdPattern(9, bytes));
    return w.bytes();
}

// A TeleDisk file of the boot track alone, written by the fixture maker.
std::vector<uint8_t> smallTeleDisk() {
    // The folder is needed only until the image has been read into memory, so it lives no longer
    // than this call.
    ScratchDir folder;
    const auto path = std::filesystem::path(folder / "boot.td0");
    std::string error;
    // A failure is recorded with ADD_FAILURE because gtest's fatal assertions can't be used in a
    // function that returns a value. The caller then gets an empty vector and must check the size
    // before it indexes.
    if (!makeSceneryImage("tele", {"--last-block", "-1"}, path, error)) {
        ADD_FAILURE() << "cannot make a TeleDisk image: " << error;
        return {};
    }
    return readFileBytes(path.string());
}

// Offsets in smallTeleDisk(): no comment, so the first track header follows
// the 12-byte image header, and the first sector header and its block follow it.
constexpr std::size_t kTdTrack = 12;
// The track header takes four bytes: three that its CRC covers, then the CRC itself at kTdTrack +
// 3. That puts the sector header at 16.
constexpr std::size_t kTdSector = kTdTrack + 4;
// The sector header is six bytes with its CRC last, at kTdSector + 5, so the block starts at 22.
// The cases below change its method at + 2 and a data byte at + 3.
constexpr std::size_t kTdBlock = kTdSector + 6;

// The TeleDisk image with the byte at `at` set, and the track header's CRC
// made right again when `fixTrackCrc`.
std::vector<uint8_t> patchedTeleDisk(std::size_t at, uint8_t value, bool fixTrackCrc) {
    // Nothing is cached, so each call runs the fixture maker again and patches a fresh image.
    std::vector<uint8_t> bytes = smallTeleDisk();
    // The furthest byte a case changes is kTdBlock + 3, which is 25, so 26 bytes are needed. This
    // also catches the empty vector of a failed fixture, which goes back unpatched after its
    // failure was recorded. A case that patches further in must raise this limit.
    if (bytes.size() <= kTdBlock + 3) {
        return bytes;
    }
    bytes[at] = value;
    if (fixTrackCrc) {
        // Only the low byte of the CRC over the header's first three bytes is stored. Without this
        // step the case with 254 sectors could be refused for its CRC, and the sector count would
        // go untested.
        bytes[kTdTrack + 3] =
            static_cast<uint8_t>(teleDiskCrc(std::span(bytes).subspan(kTdTrack, 3)));
    }
    return bytes;
}

// ---- Bitstream files: small, made by the project's own writer ----

SectorMap oneCylinder() {
    // Gives two tracks, head 0 then head 1, each with a single sector. The order matters to the
    // cases that patch table entries by position.
    SectorMap map;
    for (uint8_t head = 0; head < 2; ++head) {
        Track track;
        track.head = head;
        Sector sector;
        sector.head = head;
        sector.sectorId = 1;
        // Size code 0 means 128 bytes (128 << 0), so it has to change together with the length of
        // the data below.
        sector.sizeCode = 0;
        sector.data.assign(128, 0x5A);
        track.sectors.push_back(sector);
        map.tracks.push_back(track);
    }
    return map;
}

// Two cylinders, so that a table can point one track into the other.
SectorMap twoCylinders() {
    // The result is ordered cylinder 0 head 0, cylinder 0 head 1, cylinder 1 head 0, cylinder 1
    // head 1.
    SectorMap map = oneCylinder();
    // Walks a second, separate copy, since pushing into map.tracks while iterating over it would
    // invalidate the loop. Only the track's cylinder changes; the sectors inside keep the cylinder
    // they had.
    for (Track track : oneCylinder().tracks) {
        track.cylinder = 1;
        map.tracks.push_back(track);
    }
    return map;
}

// Reads a little-endian number: the bytes 10 02 00 00 give 0x210. The top byte is widened to
// unsigned first, because a byte of 0x80 or more shifted by 24 would not fit an int. An offset
// past the end throws through at() instead of reading stray memory.
uint32_t get32(const std::vector<uint8_t>& bytes, std::size_t at) {
    return bytes.at(at) | bytes.at(at + 1) << 8 | bytes.at(at + 2) << 16 |
           uint32_t{bytes.at(at + 3)} << 24;
}

// Takes the image by value and hands the copy to `change` by reference, so one well-formed image
// can serve many cases and none sees another's change.
template <typename Change>
std::vector<uint8_t> changed(std::vector<uint8_t> bytes, Change change) {
    change(bytes);
    return bytes;
}

// A MAME image whose first track states `stated` bytes but inflates to
// `actual` zero bytes (a few hundred compressed bytes for megabytes).
std::vector<uint8_t> mfiBomb(uint32_t stated, std::size_t actual) {
    // Starts from a well-formed image, so that only the first track's table entry and the data it
    // points to are out of the ordinary.
    std::vector<uint8_t> file = bitstream::writeMfi(oneCylinder(), 4000);
    const std::vector<uint8_t> zeros(actual, 0);
    // compressBound gives the worst case for the buffer; compress2 then lowers `size` to the
    // length really used, and only that many bytes are appended at the end.
    uLongf size = compressBound(static_cast<uLong>(zeros.size()));
    std::vector<uint8_t> packed(size);
    compress2(packed.data(), &size, zeros.data(), static_cast<uLong>(zeros.size()), 9);
    // The first track's entry starts at 32 with its offset, its compressed size and its stated
    // size. The offset is the file's length before the packed data is appended, so it must be
    // written before the insert below. Compressed size and offset are true; only `stated` may
    // disagree with what the stream inflates to.
    ByteWriter table(file);
    table.u32leAt(32, static_cast<uint32_t>(file.size()));
    table.u32leAt(36, static_cast<uint32_t>(size));
    table.u32leAt(40, stated);
    file.insert(file.end(), packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(size));
    return file;
}

std::vector<HostileFile> hostileBitstreams() {
    // Each case below patches its own copy of one of these four images, mostly in a single field,
    // so the named change is what sets it apart from a file the writer would make. Offsets of a
    // second track are often computed from the first one's with get32, which keeps them
    // overlapping even if the writer lays tracks out elsewhere.
    const std::vector<uint8_t> hfe = bitstream::writeHfe(twoCylinders(), 4000);
    const std::vector<uint8_t> hxc = bitstream::writeHxcMfm(twoCylinders(), 4000);
    const std::vector<uint8_t> mfi = bitstream::writeMfi(twoCylinders(), 4000);
    const std::vector<uint8_t> f86 = bitstream::writeF86(twoCylinders(), 4000);
    const Expect refused = Expect::Refused;
    return {
        {"HFE, track table past the file",
         changed(hfe, [](auto& f) { ByteWriter(f).u16leAt(18, 0xFFFF); }), refused},
        {"HFE, 255 cylinders", changed(hfe, [](auto& f) { f[9] = 255; }), refused},
        {"HFE, 3 sides", changed(hfe, [](auto& f) { f[10] = 3; }), refused},
        {"HFE, revision 2", changed(hfe, [](auto& f) { f[8] = 2; }), refused},
        {"HFE, track past the file",
         changed(hfe, [](auto& f) { ByteWriter(f).u16leAt(512 + 4, 0xFFFF); }), refused},
        {"HFE, track length 65535",
         changed(hfe, [](auto& f) { ByteWriter(f).u16leAt(512 + 6, 0xFFFF); }), refused},
        {"HFE, track inside the header",
         changed(hfe, [](auto& f) { ByteWriter(f).u16leAt(512, 0); }), refused},
        {"HFE, two tracks at one place",
         changed(hfe, [](auto& f) { ByteWriter(f).u16leAt(512 + 4, f[512] | f[513] << 8); }),
         refused},
        {"HFE v3, a reserved opcode",
         changed(hfe,
                 [](auto& f) {
                     // Opcodes exist only in the v3 form of HFE, so the signature has to change
                     // too; under the old one the patched byte would be plain track data.
                     std::copy_n("HXCHFEV3", 8, f.begin());
                     f[1024 + 100] = 0xAF;  // F5h bit-reversed
                 }),
         refused},
        {"HFE v3, SKIPBITS of 9",
         changed(hfe,
                 [](auto& f) {
                     // As above, the new signature is what makes the two bytes below an opcode and
                     // its operand.
                     std::copy_n("HXCHFEV3", 8, f.begin());
                     f[1024 + 100] = 0xCF;  // SKIPBITS
                     // 9 is 0000 1001, which reversed is 1001 0000, hence 0x90. It is one more
                     // than the eight bits a byte holds.
                     f[1024 + 101] = 0x90;  // 9, bit-reversed
                 }),
         refused},
        {"HxC MFM, list past the file",
         changed(hxc, [](auto& f) { ByteWriter(f).u32leAt(15, 0xFFFFFFF0); }), refused},
        {"HxC MFM, track past the file",
         changed(hxc, [](auto& f) { ByteWriter(f).u32leAt(19 + 11 + 7, 0xFFFFFFF0); }), refused},
        {"HxC MFM, track size 4 GiB",
         changed(hxc, [](auto& f) { ByteWriter(f).u32leAt(19 + 3, 0xFFFFFFFF); }), refused},
        {"HxC MFM, tracks into each other",
         changed(hxc, [](auto& f) { ByteWriter(f).u32leAt(19 + 11 + 7, get32(f, 19 + 7) + 10); }),
         refused},
        {"HxC MFM, track numbers out of order", changed(hxc, [](auto& f) { f[19 + 11] = 1; }),
         refused},
        {"HxC MFM, 3 sides", changed(hxc, [](auto& f) { f[9] = 3; }), refused},
        {"MAME MFI, a zlib bomb", mfiBomb(64, 64u << 20), refused},
        {"MAME MFI, a stated size past the cap", mfiBomb(64u << 20, 64), refused},
        {"MAME MFI, a stated size longer than the stream", mfiBomb(4096, 64), refused},
        {"MAME MFI, 85 cylinders", changed(mfi, [](auto& f) { ByteWriter(f).u32leAt(16, 85); }),
         refused},
        {"MAME MFI, resolution 3",
         changed(mfi, [](auto& f) { ByteWriter(f).u32leAt(16, 2u | 3u << 30); }), refused},
        {"MAME MFI, track past the file",
         changed(mfi, [](auto& f) { ByteWriter(f).u32leAt(32, 0xFFFFFF00); }), refused},
        {"MAME MFI, compressed size 4 GiB",
         changed(mfi, [](auto& f) { ByteWriter(f).u32leAt(36, 0xFFFFFFFF); }), refused},
        {"MAME MFI, tracks into each other",
         changed(mfi, [](auto& f) { ByteWriter(f).u32leAt(48, get32(f, 32)); }), refused},
        {"MAME MFI, a track inside the table",
         changed(mfi, [](auto& f) { ByteWriter(f).u32leAt(32, 40); }), refused},
        {"86F, track past the file",
         changed(f86, [](auto& f) { ByteWriter(f).u32leAt(8, 0xFFFFFF00); }), refused},
        {"86F, a track inside the table",
         changed(f86, [](auto& f) { ByteWriter(f).u32leAt(8 + 4, 16); }), refused},
        {"86F, tracks into each other",
         changed(f86, [](auto& f) { ByteWriter(f).u32leAt(8 + 4, get32(f, 8) + 4); }), refused},
        {"86F, 2 billion cells",
         changed(f86, [](auto& f) { ByteWriter(f).u32leAt(get32(f, 8) + 2, 0x7FFFFFFF); }),
         refused},
        {"86F, a zoned disk", changed(f86, [](auto& f) { f[7] |= 0x01; }), refused},
        {"86F, version 3", changed(f86, [](auto& f) { f[5] = 3; }), refused},
    };
}

// Makes the CRC of the PCE chunk at `at` right again after a change inside it.
void fixPceCrc(std::vector<uint8_t>& bytes, std::size_t at) {
    // A chunk is a four-byte name, a big-endian size, the body, then a CRC over all of these. With
    // a size of 8 the CRC covers 16 bytes and is written at `at` + 16, for a chunk of 20 bytes.
    // The size is taken from the chunk itself, so it must still be true: the case that states 4
    // GiB can't use this function, as the span would run far past the vector.
    const std::size_t size = std::size_t{bytes.at(at + 4)} << 24 | bytes.at(at + 5) << 16 |
                             bytes.at(at + 6) << 8 | bytes.at(at + 7);
    ByteWriter(bytes).u32beAt(at + 8 + size, pceCrc(std::span(bytes).subspan(at, 8 + size)));
}

// PCE sector and bitstream images and TransCopy images, each with one thing wrong.
std::vector<HostileFile> hostilePceAndTransCopy() {
    const std::vector<uint8_t> psi = smallPsi();
    const std::vector<uint8_t> pri = bitstream::writePri(twoCylinders(), 4000);
    const std::vector<uint8_t> tc = bitstream::writeTc(twoCylinders(), 4000);
    constexpr std::size_t kFirst = 16;  // the chunk after the 16-byte header chunk
    const Expect refused = Expect::Refused;
    // 1100 sectors of 16 KiB, each one fill byte: 18 MiB from 22 KB.
    std::vector<uint8_t> psiBomb(psi.begin(), psi.begin() + kFirst);
    // Splitting i into i / 200 and i % 200 keeps both within a byte and gives no two sectors the
    // same pair: i = 1099 gives 5 and 99. The image's size is therefore what is wrong with it, not
    // repeated sectors.
    for (unsigned i = 0; i < 1100; ++i) {
        // The chunk's start is noted before the insert moves the end. The four zeros that close
        // the inserted bytes hold the place of the CRC, which fixPceCrc then fills in.
        const std::size_t at = psiBomb.size();
        psiBomb.insert(
            psiBomb.end(),
            {'S',  'E',  'C',  'T',  0, 0, 0, 8, 0, uint8_t(i / 200), 0, uint8_t(i % 200),
             0x40, 0x00, 0x01, 0xE5, 0, 0, 0, 0});
        fixPceCrc(psiBomb, at);
    }
    // The small image's last 12 bytes are its closing chunk: name, size and CRC with no body. With
    // it the file ends properly and isn't merely cut short.
    psiBomb.insert(psiBomb.end(), psi.end() - 12, psi.end());
    return {
        {"PSI, a chunk CRC wrong", changed(psi, [](auto& f) { f[kFirst + 8 + 3] ^= 1; }), refused},
        {"PSI, a chunk of 4 GiB",
         changed(psi, [](auto& f) { ByteWriter(f).u32beAt(kFirst + 4, ~0u); }), refused},
        {"PSI, a sector of 600 bytes",
         changed(psi,
                 [](auto& f) {
                     // The sector size is a big-endian 16-bit field, and 0x0258 is 600, which is
                     // not 128 times a power of two.
                     f[kFirst + 8 + 4] = 0x02;
                     f[kFirst + 8 + 5] = 0x58;
                     // With the CRC made right, the size is the only thing left to object to. The
                     // cases below that change a chunk's contents do the same for the same reason.
                     fixPceCrc(f, kFirst);
                 }),
         refused},
        {"PSI, cylinder 256",
         changed(psi,
                 [](auto& f) {
                     // This is the high byte of a 16-bit cylinder, so 1 here adds 256. A reader
                     // that kept only the low byte would take the sector for one on an ordinary
                     // cylinder.
                     f[kFirst + 8] = 1;
                     fixPceCrc(f, kFirst);
                 }),
         refused},
        {"PSI, data before any sector",
         changed(psi,
                 [](auto& f) {
                     // Renaming the first sector chunk leaves a data chunk with no sector before
                     // it to belong to. The CRC covers the name as well, so it has to be worked
                     // out again.
                     std::copy_n("DATA", 4, f.begin() + kFirst);
                     fixPceCrc(f, kFirst);
                 }),
         refused},
        {"PSI, 18 MiB of filled sectors", psiBomb, refused},
        {"PRI, a chunk CRC wrong", changed(pri, [](auto& f) { f[kFirst + 8 + 3] ^= 1; }), refused},
        {"PRI, more cells than its data",
         changed(pri,
                 [](auto& f) {
                     // Only the stated cell count grows; the track's data chunk stays as long as
                     // it was.
                     ByteWriter(f).u32beAt(kFirst + 8 + 8, 200'000);
                     fixPceCrc(f, kFirst);
                 }),
         refused},
        {"PRI, 4 billion cells",
         changed(pri,
                 [](auto& f) {
                     // The count is 4294967295. Rounding it up to whole bytes by adding 7 in 32
                     // bits would wrap to 6, so a length check done that way would let it through.
                     ByteWriter(f).u32beAt(kFirst + 8 + 8, ~0u);
                     fixPceCrc(f, kFirst);
                 }),
         refused},
        {"PRI, head 2",
         changed(pri,
                 [](auto& f) {
                     // Heads are 0 and 1, so 2 is the first number out of range.
                     ByteWriter(f).u32beAt(kFirst + 8 + 4, 2);
                     fixPceCrc(f, kFirst);
                 }),
         refused},
        {"PRI, version 1",
         changed(pri,
                 [](auto& f) {
                     f[9] = 1;
                     // The version lies in the header chunk at the start of the file, so it is
                     // that chunk's CRC that needs redoing, not the one at kFirst.
                     fixPceCrc(f, 0);
                 }),
         refused},
        {"TC, cut inside its tables", std::vector<uint8_t>(tc.begin(), tc.begin() + 0x400),
         refused},
        {"TC, track past the file", changed(tc, [](auto& f) { f[0x305] = 0x7F; }), refused},
        {"TC, a track inside the tables", changed(tc, [](auto& f) { f[0x306] = 0x04; }), refused},
        {"TC, tracks into each other",
         changed(tc, [](auto& f) { f[0x308] = static_cast<uint8_t>(f[0x306] + 1); }), refused},
    };
}

// FluxEngine's SQLite databases: cut short, with lying blob sizes, and with
// more rows than any disk has tracks.
std::vector<HostileFile> hostileDatabases(const FluxTrack& track) {
    // SQLite works on files, so the databases are made in this folder and read back as bytes;
    // nothing returned refers to the folder.
    ScratchDir dir;
    const std::string whole = dir / "whole.flux";
    std::string error;
    // The checks here are EXPECT and not ASSERT, since the function returns a value. After a
    // failure it carries on with whatever was written.
    EXPECT_TRUE(writeFluxEngineDatabase(whole, {track}, 3, error)) << error;
    std::vector<uint8_t> cut = readFileBytes(whole);
    // The first half keeps SQLite's header and the start of the schema, so the file is still
    // recognisable as a database but lacks its later pages.
    cut.resize(cut.size() / 2);
    // The record of the track's blob says it is far longer than it is.
    std::vector<uint8_t> lying = readFileBytes(whole);
    const std::vector<uint8_t> blobStart = {0x78, 0x01};  // the zlib header, quickest level
    // Finds the first place where the two bytes stand together and takes it for the start of the
    // compressed track.
    const auto blob = std::search(lying.begin(), lying.end(), blobStart.begin(), blobStart.end());
    EXPECT_NE(blob, lying.end());
    // Keeps blob - 3 inside the buffer. In a SQLite record the serial types, which give each
    // value's length, come ahead of the values. A varint byte with its top bit set carries on into
    // the next one, so two 0xff bytes make a far larger number than the length that was there.
    if (blob - lying.begin() > 3) {
        *(blob - 3) = 0xff;  // a serial type's varint in the record header
        *(blob - 2) = 0xff;
    }
    const std::string many = dir / "many.flux";
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(many.c_str(), &db), SQLITE_OK);
    // The recursive query counts i from 1 to 100000. Taking i % 80 keeps the track numbers within
    // 0 to 79, so each track gets 1250 rows and it is their number, not their place, that no disk
    // could have.
    EXPECT_EQ(sqlite3_exec(db,
                           "CREATE TABLE properties (key TEXT, value TEXT);"
                           "INSERT INTO properties VALUES ('version', '3');"
                           "CREATE TABLE zdata (track, side, data, compression);"
                           "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                           "WHERE i < 100000) INSERT INTO zdata SELECT i % 80, 0, X'85', 0 FROM n;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    // Closed before readFileBytes runs below, so that the bytes are those of a finished database.
    sqlite3_close(db);
    return {
        {"fluxengine database cut short", cut, Expect::Refused},
        {"fluxengine database blob size lying", lying, Expect::RefusedOrUnreadable},
        {"fluxengine database of 100000 rows", readFileBytes(many), Expect::Refused},
    };
}

// Flux files no reader captured. A KryoFlux stream file is found by its
// name, so each is named like one track of a set.
std::vector<HostileFile> hostileFlux() {
    FluxTrack track;
    track.tickNs = 41.6;
    // 96 ticks of 41.6 ns are about 4 µs. With all 300 intervals alike there is no mark to find a
    // sector by, so the track holds flux but no data.
    track.intervals = std::vector<uint32_t>(300, 96);
    // Pulses counted in intervals: three turns of 100, the last pulse falling at the end of the
    // track.
    track.indexes = {0, 100, 200, 300};
    track.cylinder = 1;
    const std::vector<uint8_t> scp = writeScp({track});
    // Builds a KryoFlux index block: a four-byte header giving 12 bytes of content, the stream
    // position in little-endian order, then two counters left at zero. Only the low 16 bits of the
    // position are kept, so it must stay below 65536; 900 becomes 0x84, 0x03.
    auto index = [](uint32_t position) {
        return std::vector<uint8_t>{0x0D,
                                    0x02,
                                    12,
                                    0,
                                    static_cast<uint8_t>(position),
                                    static_cast<uint8_t>(position >> 8),
                                    0,
                                    0,
                                    0,
                                    0,
                                    0,
                                    0,
                                    0,
                                    0,
                                    0,
                                    0};
    };
    auto join = [](std::initializer_list<std::vector<uint8_t>> parts) {
        std::vector<uint8_t> out;
        for (const auto& part : parts) {
            out.insert(out.end(), part.begin(), part.end());
        }
        return out;
    };
    // KryoFlux's end-of-stream block. Each stream below closes with it, so that none can be
    // refused merely for lacking its end.
    const std::vector<uint8_t> end = {0x0D, 0x0D, 0x0D, 0x0D};
    // Writes `value` in little-endian order into a copy. The SCP case uses it on entry 2 of the
    // offset table at 0x10, which is cylinder 1, head 0, the one track the file has.
    auto patched32 = [](std::vector<uint8_t> bytes, std::size_t at, uint32_t value) {
        for (int i = 0; i < 4; ++i) {
            bytes.at(at + i) = static_cast<uint8_t>(value >> (8 * i));
        }
        return bytes;
    };
    // FluxEngine's protobuf form: cut inside its track, a read's length
    // past the track, 40 reads of one track.
    const std::vector<uint8_t> fluxEngine = writeFluxEngineFile({track});
    std::vector<uint8_t> readPastTrack = {0x08, 0xf8, 0xea, 0xb1, 0xb3, 0x04,
                                          0x1a, 0x04, 0x1a, 0x7f, 0x85, 0x85};
    // 40 * 3 is the length of what the loop below appends, three bytes for each read. At 120 it
    // still fits a one-byte protobuf length, which ends at 127, so more than 42 reads would need a
    // second length byte.
    std::vector<uint8_t> fortyReads = {0x08, 0xf8, 0xea, 0xb1, 0xb3, 0x04, 0x1a, 40 * 3};
    for (int i = 0; i < 40; ++i) {
        fortyReads.insert(fortyReads.end(), {0x1a, 0x01, 0x85});
    }
    // Applesauce: cut inside its captures, a capture longer than its chunk,
    // 255 index pulses with no room for them.
    const std::vector<uint8_t> a2r = writeA2r({track});
    std::vector<uint8_t> captureTooLong = a2r;
    // Adds up the 8-byte file signature, the INFO chunk's 8-byte header and 37-byte body, and the
    // RWCP chunk's own 8-byte header.
    const std::size_t rwcp = 8 + 8 + 37 + 8;  // the RWCP chunk's body
    // Past the chunk's 16 fixed bytes, a capture has five bytes up to and including its pulse
    // count, then four bytes for each of the four pulses, then its length. The + 2 picks the third
    // byte of that little-endian length, so 0x7f there states over 8 million bytes. Changing the
    // number of pulses in `track` moves this offset.
    captureTooLong.at(rwcp + 16 + 5 + 4 * 4 + 2) = 0x7f;
    std::vector<uint8_t> pulses255 = a2r;
    // The pulse count. 255 pulses of four bytes would take 1020 bytes where the capture has 16.
    pulses255.at(rwcp + 16 + 4) = 255;
    std::vector<uint8_t> revolutions255 = scp;
    // Raises only the revolution count in the file's header; the track keeps the revolutions it
    // was written with.
    revolutions255[5] = 255;
    // In a KryoFlux stream this byte adds 65536 to the interval that follows. 200000 of them make
    // about 13.1 billion ticks, over three times what 32 bits can hold, so a 32-bit sum would
    // wrap.
    std::vector<uint8_t> overflows(200'000, 0x0B);
    // The two cases cut by 100 bytes need files longer than that, which the 300 intervals of
    // `track` provide; a much shorter track would put their end iterators before the beginning.
    std::vector<HostileFile> files = {
        {"kryoflux zero interval track00.0.raw", join({{0x20, 0x00, 0x00}, end}), Expect::Refused},
        {"kryoflux endless overflows track00.0.raw", join({overflows, end}), Expect::Refused},
        {"kryoflux index blocks out of order track00.0.raw",
         join({{0x20, 0x21, 0x22}, index(2), index(1), end}), Expect::Refused},
        {"kryoflux index past the end track00.0.raw", join({{0x20}, index(900), end}),
         Expect::Refused},
        {"scp with 255 revolutions", revolutions255, Expect::Refused},
        {"scp track offset past the file", patched32(scp, 0x10 + 4 * 2, 90'000'000),
         Expect::Refused},
        {"fluxengine cut inside its track",
         std::vector<uint8_t>(fluxEngine.begin(), fluxEngine.end() - 100), Expect::Refused},
        {"fluxengine read longer than its track", readPastTrack, Expect::Refused},
        {"fluxengine 40 reads of a track", fortyReads, Expect::Refused},
        {"a2r cut inside its captures", std::vector<uint8_t>(a2r.begin(), a2r.end() - 100),
         Expect::Refused},
        {"a2r capture longer than its chunk", captureTooLong, Expect::Refused},
        {"a2r 255 index pulses", pulses255, Expect::Refused},
        {"zip bomb", zipArchive({{"track00.0.raw", std::vector<uint8_t>(20u << 20, 0x0B)}}),
         Expect::Refused},
        {"zip bomb whose member's name holds a line break",
         zipArchive({{"a\nb/track00.0.raw", std::vector<uint8_t>(20u << 20, 0x0B)}}),
         Expect::Refused},
        {"zip without stream files", zipArchive({{"notes.txt", {'h', 'i'}}}), Expect::Refused},
    };
    const std::vector<HostileFile> databases = hostileDatabases(track);
    files.insert(files.end(), databases.begin(), databases.end());
    return files;
}

TEST(HostileImages, FilesMadeHere) {
    std::vector<HostileFile> files;
    const fs::path reproducers = fs::path(KSCONV_SOURCE_DIR) / "tests" / "data" / "hostile";
    // The folder is optional: without it the test runs on the files built below. Files found there
    // are expected refused or unreadable, while most cases made here must be refused outright.
    if (fs::is_directory(reproducers)) {
        files = filesIn(reproducers);
    }

    // Counts and size codes out of range.
    auto patched = [](std::vector<uint8_t> bytes, std::size_t at, uint8_t value) {
        // at() makes an offset outside the image throw, so a change in the small images' layout
        // fails the test instead of writing elsewhere.
        bytes.at(at) = value;
        return bytes;
    };
    const std::vector<uint8_t> ext = smallExtendedDsk();
    const std::vector<uint8_t> std_ = smallStandardDsk();
    // The extended form lists each track's size in units of 256 bytes from 0x34, and the first
    // track block starts at 0x100. An entry of 0x13 would put the second block at 0x1400.
    const std::size_t extSecondBlock = 0x100 + std::size_t{ext.at(0x34)} * 256;
    // In a DSK track block the sector count is at 0x15 and the sector entries start at 0x18, eight
    // bytes each with the size code at + 3. A 256-byte block has room for (256 - 24) / 8 = 29
    // entries, so 30 is the first count that doesn't fit. The TeleDisk cases that spoil a CRC or
    // data byte work only while the value written differs from the one the fixture has there.
    const HostileFile outOfRange[] = {
        {"extended DSK, 30 sectors", patched(ext, 0x100 + 0x15, 30), Expect::Refused},
        {"extended DSK, 255 sectors", patched(ext, extSecondBlock + 0x15, 255), Expect::Refused},
        {"extended DSK, size code 8", patched(ext, 0x100 + 0x18 + 3, 8), Expect::Refused},
        {"extended DSK, size code 255", patched(ext, extSecondBlock + 0x18 + 8 + 3, 255),
         Expect::Refused},
        {"extended DSK, 255 tracks", patched(ext, 0x30, 255), Expect::Refused},
        {"standard DSK, 30 sectors", patched(std_, 0x100 + 0x15, 30), Expect::Refused},
        {"standard DSK, track size code 8", patched(std_, 0x100 + 0x14, 8), Expect::Refused},
        {"standard DSK, sector size code 200", patched(std_, 0x100 + 0x18 + 3, 200),
         Expect::Refused},
        {"standard DSK, 255 tracks", patched(std_, 0x30, 255), Expect::Refused},
        {"TeleDisk, wrong header CRC", patchedTeleDisk(10, 0x00, false), Expect::Refused},
        {"TeleDisk, wrong track CRC", patchedTeleDisk(kTdTrack + 3, 0x00, false), Expect::Refused},
        {"TeleDisk, wrong sector CRC", patchedTeleDisk(kTdSector + 5, 0x00, false),
         Expect::Refused},
        {"TeleDisk, data byte changed", patchedTeleDisk(kTdBlock + 3, 0x5A, false),
         Expect::Refused},
        {"TeleDisk, 254 sectors", patchedTeleDisk(kTdTrack, 254, true), Expect::Refused},
        {"TeleDisk, size code 7", patchedTeleDisk(kTdSector + 3, 7, false), Expect::Refused},
        {"TeleDisk, size code 200", patchedTeleDisk(kTdSector + 3, 200, false), Expect::Refused},
        {"TeleDisk, block method 3", patchedTeleDisk(kTdBlock + 2, 3, false), Expect::Refused},
        {"ImageDisk, size code 7", oneTrackImd({.sizeCode = 7, .ids = {1}}, 1, 16384),
         Expect::Refused},
        {"ImageDisk, size code 0xFE", oneTrackImd({.sizeCode = 0xFE, .ids = {1}}, 1, 512),
         Expect::Refused},
        {"ImageDisk, size table entry 100",
         oneTrackImd({.sizeCode = 0xFF, .ids = {1}, .sizeTable = {100}}, 1, 100), Expect::Refused},
        {"ImageDisk, mode 6", oneTrackImd({.mode = 6, .ids = {1}}, 1, 512), Expect::Refused},
        {"ImageDisk, head byte 0x42", oneTrackImd({.headByte = 0x42, .ids = {1}}, 1, 512),
         Expect::Refused},
        {"ImageDisk, record type 9", oneTrackImd({.ids = {1}}, 9, 512), Expect::Refused},
        {"ImageDisk, 255 sectors but one record",
         oneTrackImd({.ids = std::vector<uint8_t>(255, 1)}, 1, 512), Expect::Refused},
    };
    files.insert(files.end(), std::begin(outOfRange), std::end(outOfRange));
    const std::vector<HostileFile> bitstreams = hostileBitstreams();
    files.insert(files.end(), bitstreams.begin(), bitstreams.end());
    const std::vector<HostileFile> flux = hostileFlux();
    const std::vector<HostileFile> pceAndTc = hostilePceAndTransCopy();
    files.insert(files.end(), pceAndTc.begin(), pceAndTc.end());
    files.insert(files.end(), flux.begin(), flux.end());

    ScratchDir dir;
    for (const HostileFile& file : files) {
        // A fatal gtest assertion leaves only the function it stands in, so one badly handled file
        // doesn't keep the rest from being tried.
        expectHandledSafely(dir, file);
    }
}

}  // namespace
