// TeleDisk (.TD0) images, plain and with advanced compression.
#include "image/sector/td0_reader.h"

#include <array>
#include <string>
#include <vector>

#include "image/fault_place.h"
#include "image/io/byte_reader.h"
#include "image/sector/lzhuf.h"
#include "image/sector/teledisk_crc.h"
#include "image/sector/teledisk_lzw.h"

namespace {

constexpr std::size_t kHeaderBytes = 12;
constexpr uint8_t kCommentFollows = 0x80;
constexpr uint8_t kFmDisk = 0x80;
constexpr uint8_t kFmTrack = 0x80;
constexpr uint8_t kEndOfImage = 0xFF;
// Compressed files whose version byte is below this use LZW; from 20 on they use LZHUF.
constexpr unsigned kFirstLzhufVersion = 20;
constexpr unsigned kLargestSizeCode = 6;  // 8 KiB, the largest sector a PC controller reads
// Codes from here up mean that no data block follows. That leaves 7 as the one code that promises
// data but is refused as too large.
constexpr unsigned kFirstSizeCodeWithoutData = 8;

constexpr uint8_t kFlagDataError = 0x02;
constexpr uint8_t kFlagDeleted = 0x04;
constexpr uint8_t kFlagSkipped = 0x10;
constexpr uint8_t kFlagNoData = 0x20;
constexpr uint8_t kFlagNoIdField = 0x40;

// Everything after the image header, plain, decompressed on demand (LZHUF) or
// decompressed beforehand (LZW), read only through one bounded primitive.
class Stream {
  public:
    // Plain and Expanded are read in the same way and differ only in the wording of shortfall();
    // Lzhuf goes through the decoder.
    enum class Kind { Plain, Lzhuf, Expanded };

    // Keeps only a view of the bytes, so the buffer behind it must outlive the stream. The decoder
    // is built for every kind but read only for Lzhuf.
    Stream(std::span<const uint8_t> rest, Kind kind)
        : raw_(rest),
          compressed_(kind == Kind::Lzhuf),
          expanded_(kind == Kind::Expanded),
          decoder_(rest, kMaxImageBytes) {}

    // All of `out`, or false (then shortfall() says why).
    bool read(std::span<uint8_t> out) {
        if (compressed_) {
            return decoder_.read(out);
        }
        // position_ never exceeds the size, so the subtraction cannot wrap. Moving to the end on
        // failure makes later reads fail as well, instead of resuming in the middle of a record.
        if (out.size() > raw_.size() - position_) {
            position_ = raw_.size();
            return false;
        }
        for (uint8_t& byte : out) {
            byte = raw_[position_++];
        }
        return true;
    }

    // Meaningful only after read() has failed, since it assumes that something was missing. The
    // callers put the name of the part they were reading in front.
    std::string shortfall() const {
        if (compressed_ && decoder_.status() == lzhuf::Decoder::Status::LimitReached) {
            return "the decompressed data would exceed 16 MiB";
        }
        return std::string(compressed_ ? "the compressed data ends early"
                           : expanded_ ? "the decompressed data ends early"
                                       : "the file ends early") +
               " (cut short, or the first file of a multi-volume set; multi-volume TeleDisk "
               "images are not supported)";
    }

  private:
    std::span<const uint8_t> raw_;
    std::size_t position_ = 0;
    bool compressed_;
    bool expanded_;
    lzhuf::Decoder decoder_;
};

bool checkHeader(std::span<const uint8_t> file, std::string& error) {
    if (file.size() < kHeaderBytes) {
        error =
            "the 12-byte image header is cut short at " + std::to_string(file.size()) + " bytes";
        return false;
    }
    // The last two header bytes hold the CRC of the ten before them, low byte first.
    const unsigned stored = ByteReader::u16leAt(file, 10);
    const unsigned computed = teleDiskCrc(file.first(10));
    if (stored != computed) {
        error = "image header CRC is " + hexValue(stored, 4) + ", its bytes give " +
                hexValue(computed, 4);
        return false;
    }
    // Volumes count from 0 in the file and from 1 in the message, so a stored 1 is reported as
    // volume 2. This follows the CRC check, so a damaged byte is reported as damage and not as
    // another volume.
    if (file[2] != 0) {
        error = "multi-volume TeleDisk images are not supported (this file is volume " +
                std::to_string(file[2] + 1) + " of a set)";
        return false;
    }
    return true;
}

// The text is not kept, but it has to be read to check its CRC and to bring the stream to the
// first track record.
bool readComment(Stream& stream, std::string& error) {
    std::array<uint8_t, 10> header{};
    if (!stream.read(header)) {
        error = "comment block: " + stream.shortfall();
        return false;
    }
    // The length is a 16-bit field, so at most 65535 bytes are allocated before the read shows
    // whether they exist.
    std::vector<uint8_t> text(ByteReader::u16leAt(header, 2));
    if (!stream.read(text)) {
        error = "comment text: " + stream.shortfall();
        return false;
    }
    const unsigned stored = ByteReader::u16leAt(header, 0);
    // The CRC runs over header bytes 2 to 9 and then the text; the inner result is the starting
    // value for the outer call. The stored CRC in bytes 0 and 1 is left out.
    const unsigned computed = teleDiskCrc(text, teleDiskCrc(std::span(header).subspan(2)));
    if (stored != computed) {
        error = "comment block CRC is " + hexValue(stored, 4) + ", its bytes give " +
                hexValue(computed, 4);
        return false;
    }
    return true;
}

// Method 2: literal runs and repeated two-byte patterns until the block is used up.
bool expandFragments(std::span<const uint8_t> block, std::size_t sectorBytes,
                     std::vector<uint8_t>& data, std::string& why) {
    std::size_t at = 0;
    // Each round moves on by at least the two header bytes, so the loop ends even if fragments
    // with a count of 0 produce nothing.
    while (at < block.size()) {
        if (block.size() - at < 2) {
            why = "fragment header at block offset " + std::to_string(at) + " is cut short";
            return false;
        }
        const unsigned type = block[at];
        const unsigned count = block[at + 1];
        at += 2;
        if (type > 1) {
            // Only literal runs (0) and repeated pairs (1) are ever written; the
            // readers that guessed at longer patterns disagree on their length.
            why = "fragment of unknown type " + std::to_string(type);
            return false;
        }
        // A literal run stores what it produces, while a pair is stored once and produces two
        // bytes per count: type 1, count 128 and a pair make 256 bytes out of four.
        const std::size_t stored = type == 0 ? count : 2;
        const std::size_t produced = type == 0 ? count : 2u * count;
        if (stored > block.size() - at) {
            why = "fragment at block offset " + std::to_string(at - 2) + " runs past the block";
            return false;
        }
        // The caller hands over empty data, and this check keeps it from outgrowing the sector, so
        // the subtraction never wraps.
        if (produced > sectorBytes - data.size()) {
            why = "fragments expand past the " + std::to_string(sectorBytes) + "-byte sector";
            return false;
        }
        for (std::size_t i = 0; i < produced; ++i) {
            data.push_back(block[at + (type == 0 ? i : i % 2)]);
        }
        at += stored;
    }
    // Overruns were refused above, so this catches blocks that end before the sector is full.
    if (data.size() != sectorBytes) {
        why = "fragments give " + std::to_string(data.size()) + " bytes of a " +
              std::to_string(sectorBytes) + "-byte sector";
        return false;
    }
    return true;
}

bool readDataBlock(Stream& stream, unsigned sectorBytes, std::vector<uint8_t>& data,
                   std::string& why) {
    std::array<uint8_t, 3> head{};
    if (!stream.read(head)) {
        why = "data block: " + stream.shortfall();
        return false;
    }
    const unsigned length = ByteReader::u16leAt(head, 0);
    // Must come before the length - 1 below, which would wrap to a huge value for 0.
    if (length == 0) {
        why = "data block length is 0, but it always counts its method byte";
        return false;
    }
    // Bounds the allocation below by the sector size before any of the block is read.
    if (length - 1 > sectorBytes) {
        why = "data block of " + std::to_string(length - 1) + " bytes is longer than the " +
              std::to_string(sectorBytes) + "-byte sector";
        return false;
    }
    const unsigned method = head[2];
    if (method > 2) {
        why = "data block has unknown method " + std::to_string(method);
        return false;
    }
    std::vector<uint8_t> block(length - 1);
    if (!stream.read(block)) {
        why = "data block: " + stream.shortfall();
        return false;
    }
    // expandFragments() appends and measures the space left from the current size, so data has to
    // start out empty.
    data.clear();
    data.reserve(sectorBytes);
    if (method == 0) {
        if (block.size() != sectorBytes) {
            why = "raw data block holds " + std::to_string(block.size()) + " bytes of a " +
                  std::to_string(sectorBytes) + "-byte sector";
            return false;
        }
        data = block;
        return true;
    }
    if (method == 1) {
        // The block is a 16-bit pair count followed by the pair. For a 512-byte sector the count
        // must be 256; any other count is refused rather than cut or padded.
        if (block.size() != 4 || 2 * ByteReader::u16leAt(block, 0) != sectorBytes) {
            why = "repeated-pair block does not give exactly the " + std::to_string(sectorBytes) +
                  "-byte sector";
            return false;
        }
        for (unsigned i = 0; i < sectorBytes; ++i) {
            data.push_back(block[2 + i % 2]);
        }
        return true;
    }
    return expandFragments(block, sectorBytes, data, why);
}

std::string recordPlace(std::size_t record, unsigned cylinder, unsigned head) {
    return "track record " + std::to_string(record) + ", " + trackPlace(cylinder, head);
}

// `headerRead` says whether the sector's ID is known, for the message.
bool readSector(Stream& stream, Sector& sector, std::size_t& dataBudget, bool& headerRead,
                std::string& why) {
    std::array<uint8_t, 6> header{};
    headerRead = false;
    if (!stream.read(header)) {
        why = "sector header: " + stream.shortfall();
        return false;
    }
    headerRead = true;
    const uint8_t flags = header[4];
    sector.cylinder = header[0];
    sector.head = header[1];
    sector.sectorId = header[2];
    sector.sizeCode = header[3];
    // A missing ID field is only noted: the header still carries the four ID values, and they are
    // stored all the same.
    sector.hasIdField = (flags & kFlagNoIdField) == 0;
    sector.deleted = (flags & kFlagDeleted) != 0;
    sector.dataError = (flags & kFlagDataError) != 0;
    // Either flag, or a size code of 8 or more, means that no data block follows. Trying to read
    // one would take the next sector's header for data.
    sector.hasData =
        (flags & (kFlagSkipped | kFlagNoData)) == 0 && sector.sizeCode < kFirstSizeCodeWithoutData;
    if (!sector.hasData) {
        // The CRC of a header without data has never been seen in a real file,
        // so it is not held against the image.
        return true;
    }
    // Code 7 would be 128 << 7 = 16384 bytes. Code 6, at 8192 bytes, is the largest accepted.
    if (sector.sizeCode > kLargestSizeCode) {
        why = "size code " + std::to_string(sector.sizeCode) + " (" +
              std::to_string(128u << sector.sizeCode) +
              " bytes) is larger than any diskette sector";
        return false;
    }
    const unsigned sectorBytes = 128u << sector.sizeCode;
    // Charged before the block is read. The stream's own limit is not enough, because a four-byte
    // repeated-pair block can still grow to 8192 bytes after decompression.
    if (sectorBytes > dataBudget) {
        why = "the sectors hold more than 16 MiB";
        return false;
    }
    dataBudget -= sectorBytes;
    if (!readDataBlock(stream, sectorBytes, sector.data, why)) {
        return false;
    }
    // The header has one byte for this check, so only the low half of the CRC is compared. It
    // covers the expanded sector, not the block as stored.
    const unsigned crc = teleDiskCrc(sector.data) & 0xFF;
    if (crc != header[5]) {
        why = "data CRC byte is " + hexValue(header[5], 2) + ", the data gives " + hexValue(crc, 2);
        return false;
    }
    return true;
}

// Appends tracks to the map as they are completed. After a failure the map still holds the earlier
// ones, and the caller clears it.
bool readTracks(Stream& stream, bool fmDisk, SectorMap& map, std::string& error) {
    std::size_t dataBudget = kMaxImageBytes;
    for (std::size_t record = 1;; ++record) {
        uint8_t count = 0;
        // The first byte is read alone because the end record may be the last byte there is;
        // asking for a whole header would fail on it.
        if (!stream.read(std::span(&count, 1))) {
            error = "track record " + std::to_string(record) + ": " + stream.shortfall();
            return false;
        }
        if (count == kEndOfImage) {
            return true;  // what follows the end record does not matter
        }
        // Tested after the end record, so a file with exactly the permitted number of tracks is
        // still accepted.
        if (record > kMaxTeleDiskTracks) {
            error = "more than " + std::to_string(kMaxTeleDiskTracks) +
                    " track records and no end record";
            return false;
        }
        // The sector count goes back in front because the header CRC covers it along with the two
        // bytes that follow.
        std::array<uint8_t, 4> header{count};
        if (!stream.read(std::span(header).subspan(1))) {
            error = "track record " + std::to_string(record) + ": " + stream.shortfall();
            return false;
        }
        Track track;
        track.cylinder = header[1];
        // One byte carries both the side, in bit 0, and the FM flag, in bit 7: 0x81 is side 1
        // recorded in FM. The disk-wide flag turns FM on for every track, whatever this bit says.
        track.head = header[2] & 1;
        track.frequencyModulation = (header[2] & kFmTrack) != 0 || fmDisk;
        const std::string place = recordPlace(record, track.cylinder, track.head);
        const unsigned crc = teleDiskCrc(std::span(header).first(3)) & 0xFF;
        if (crc != header[3]) {
            error = place + ": header CRC byte is " + hexValue(header[3], 2) + ", its bytes give " +
                    hexValue(crc, 2);
            return false;
        }
        // Compared by physical position, not by the IDs of the sectors, and only once the CRC has
        // shown the header to be intact.
        if (map.track(track.cylinder, track.head) != nullptr) {
            error = place + ": a second record of the same physical track";
            return false;
        }
        // The count is at most 254, since 255 is the end record. With 0, the track is kept without
        // sectors.
        track.sectors.resize(count);
        for (unsigned i = 0; i < count; ++i) {
            std::string why;
            bool headerRead = false;
            if (!readSector(stream, track.sectors[i], dataBudget, headerRead, why)) {
                const std::string ordinal = std::to_string(i + 1) + " of " + std::to_string(count);
                error = "track record " + std::to_string(record) + ", " +
                        (headerRead
                             ? sectorPlace(track.cylinder, track.head, track.sectors[i].sectorId) +
                                   " (" + ordinal + ")"
                             : trackPlace(track.cylinder, track.head) + ", sector " + ordinal) +
                        ": " + why;
                return false;
            }
        }
        map.tracks.push_back(std::move(track));
    }
}

}  // namespace

bool TeleDiskReader::recognises(std::span<const uint8_t> file) const {
    return file.size() >= 2 &&
           ((file[0] == 'T' && file[1] == 'D') || (file[0] == 't' && file[1] == 'd'));
}

bool TeleDiskReader::read(std::span<const uint8_t> file, SectorMap& map, std::string& error) const {
    map = SectorMap{};
    if (!checkHeader(file, error)) {
        return false;
    }
    // The case of the signature tells the two forms apart: lower case means that everything after
    // the first 12 bytes is compressed. The header never is, so its version and flag bytes can be
    // read directly.
    const bool compressed = file[0] == 't';
    const bool lzw = compressed && file[4] < kFirstLzhufVersion;
    // Declared before the stream, which only views these bytes, so that it lives longer. It stays
    // empty unless the file uses LZW.
    std::vector<uint8_t> expanded;
    if (lzw && !teledisk_lzw::expand(file.subspan(kHeaderBytes), kHeaderBytes, kMaxImageBytes,
                                     expanded, error)) {
        return false;
    }
    Stream stream(
        lzw ? std::span<const uint8_t>(expanded) : file.subspan(kHeaderBytes),
        lzw ? Stream::Kind::Expanded : (compressed ? Stream::Kind::Lzhuf : Stream::Kind::Plain));
    // Whether a comment exists is known only from this header bit. The block has to be consumed
    // before the tracks, or its bytes would be taken for a track record.
    if ((file[7] & kCommentFollows) != 0 && !readComment(stream, error)) {
        return false;
    }
    if (!readTracks(stream, (file[5] & kFmDisk) != 0, map, error)) {
        // Drops the tracks read before the failure, so the caller gets either the whole image or
        // an empty map.
        map = SectorMap{};
        return false;
    }
    return true;
}
