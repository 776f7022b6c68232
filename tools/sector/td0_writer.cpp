// Writes TeleDisk (.TD0) images, plain or compressed, for fixtures and tests.
#include "tools/sector/td0_writer.h"

#include <array>
#include <stdexcept>

#include "image/io/byte_writer.h"
#include "image/sector/teledisk_crc.h"
#include "tools/sector/lzhuf_encoder.h"

namespace td0 {

namespace {

// Builds a TeleDisk image front to back in one byte stream. write() appends the optional comment,
// then each track header followed by its sectors, then the end record; finish() puts the image
// header in front and compresses the stream when asked, while the header itself stays plain. The
// append functions add to the end of the stream, so their callers set the order of the records.
// Checksums come from teleDiskCrc, kept whole for the image header and comment and cut to the low
// byte for tracks and sectors.
bool isRepeatedPair(std::span<const uint8_t> data) {
    if (data.size() < 2 || data.size() % 2 != 0) {
        return false;
    }
    for (std::size_t i = 2; i < data.size(); ++i) {
        if (data[i] != data[i - 2]) {
            return false;
        }
    }
    return true;
}

// How many times the pair at `at` repeats from there, at most 255.
std::size_t pairRun(std::span<const uint8_t> data, std::size_t at) {
    std::size_t count = 1;
    // The count has to fit one byte, hence the stop at 255. The caller makes sure that a second
    // byte follows `at`.
    while (count < 255 && at + 2 * count + 1 < data.size() && data[at + 2 * count] == data[at] &&
           data[at + 2 * count + 1] == data[at + 1]) {
        ++count;
    }
    return count;
}

// Method 2 payload: runs of four or more pairs as type 1, the rest as type 0.
std::vector<uint8_t> fragments(std::span<const uint8_t> data) {
    std::vector<uint8_t> out;
    std::vector<uint8_t> literal;
    // Literals wait until a run or the end of the data, then go out in pieces whose length fits
    // one byte: 600 become 255, 255 and 90.
    auto flush = [&] {
        for (std::size_t at = 0; at < literal.size(); at += 255) {
            const std::size_t length = std::min<std::size_t>(255, literal.size() - at);
            out.push_back(0);
            out.push_back(static_cast<uint8_t>(length));
            out.insert(out.end(), literal.begin() + static_cast<long>(at),
                       literal.begin() + static_cast<long>(at + length));
        }
        literal.clear();
    };
    std::size_t at = 0;
    while (at < data.size()) {
        const std::size_t run = at + 1 < data.size() ? pairRun(data, at) : 1;
        // A run takes four bytes however long it is. 512 zeros give a run of 255 pairs and a
        // literal of two bytes, 8 bytes in all.
        if (run >= 4) {
            flush();
            out.push_back(1);
            out.push_back(static_cast<uint8_t>(run));
            out.push_back(data[at]);
            out.push_back(data[at + 1]);
            at += 2 * run;
        } else {
            // Moving on by one byte, not a pair, finds runs that start at an odd offset.
            literal.push_back(data[at]);
            ++at;
        }
    }
    flush();
    return out;
}

}  // namespace

// False means that nothing follows the sector header and its check byte, so a reader has to apply
// the same test to stay in step.
bool hasDataBlock(uint8_t sizeCode, uint8_t flags) {
    return (flags & (kSkipped | kNoData)) == 0 && sizeCode < 8;
}

// The letter case of the signature tells whether the rest is compressed, and bit 7 of the stepping
// byte whether a comment comes first, so `withComment` has to agree with the stream.
std::vector<uint8_t> imageHeader(const Header& header, bool withComment) {
    std::vector<uint8_t> out = {
        static_cast<uint8_t>(header.advancedCompression ? 't' : 'T'),
        static_cast<uint8_t>(header.advancedCompression ? 'd' : 'D'),
        0,
        0x2A,
        header.version,
        header.dataRate,
        header.driveType,
        static_cast<uint8_t>((header.stepping & 0x7F) | (withComment ? 0x80 : 0)),
        header.dosAllocation,
        header.sides,
    };
    // Covers the ten bytes before it; the argument is worked out before the CRC itself is
    // appended.
    ByteWriter(out).u16le(teleDiskCrc(out));
    return out;
}

void appendComment(std::vector<uint8_t>& stream, const Comment& comment) {
    std::vector<uint8_t> body;
    ByteWriter(body)
        .u16le(static_cast<uint16_t>(comment.text.size()))
        .bytes(std::array{comment.year, comment.month, comment.day, comment.hour, comment.minute,
                          comment.second})
        .text(comment.text);
    ByteWriter(stream).u16le(teleDiskCrc(body)).bytes(body);
}

void appendTrackHeader(std::vector<uint8_t>& stream, uint8_t count, uint8_t cylinder,
                       uint8_t headByte) {
    const uint8_t header[3] = {count, cylinder, headByte};
    stream.insert(stream.end(), header, header + 3);
    stream.push_back(static_cast<uint8_t>(teleDiskCrc(header)));
}

void appendDataBlock(std::vector<uint8_t>& stream, std::span<const uint8_t> data,
                     Encoding encoding) {
    std::vector<uint8_t> payload;
    uint8_t method = 0;
    const std::vector<uint8_t> packed =
        encoding == Encoding::Fragments || encoding == Encoding::Smallest ? fragments(data)
                                                                          : std::vector<uint8_t>{};
    // Smallest tries a repeated pair first, then fragments if they are shorter than the data, and
    // otherwise stores the bytes raw. An explicit RepeatedPair throws on data that is not one.
    if (encoding == Encoding::RepeatedPair ||
        (encoding == Encoding::Smallest && isRepeatedPair(data))) {
        if (!isRepeatedPair(data)) {
            throw std::invalid_argument("a repeated-pair block needs a repeated pair");
        }
        method = 1;
        ByteWriter(payload).u16le(static_cast<uint16_t>(data.size() / 2)).u8(data[0]).u8(data[1]);
    } else if (encoding == Encoding::Fragments ||
               (encoding == Encoding::Smallest && packed.size() < data.size())) {
        method = 2;
        payload = packed;
    } else {
        payload.assign(data.begin(), data.end());
    }
    // The length counts the method byte too: 512 raw bytes give 513.
    ByteWriter(stream).u16le(static_cast<uint16_t>(payload.size() + 1)).u8(method).bytes(payload);
}

void appendSector(std::vector<uint8_t>& stream, const SectorRecord& sector) {
    const uint8_t header[5] = {sector.cylinder, sector.head, sector.sectorId, sector.sizeCode,
                               sector.flags};
    stream.insert(stream.end(), header, header + 5);
    if (!hasDataBlock(sector.sizeCode, sector.flags)) {
        // With no data to cover, the check byte is taken over the five header bytes instead.
        stream.push_back(static_cast<uint8_t>(teleDiskCrc(header)));
        return;
    }
    if (sector.data.size() != (128u << sector.sizeCode)) {
        throw std::invalid_argument("sector data does not match its size code");
    }
    stream.push_back(static_cast<uint8_t>(teleDiskCrc(sector.data)));
    appendDataBlock(stream, sector.data, sector.encoding);
}

void appendEndRecord(std::vector<uint8_t>& stream) {
    appendTrackHeader(stream, 0xFF, 0xFF, 0xFF);
}

std::vector<uint8_t> finish(const Header& header, bool withComment,
                            std::span<const uint8_t> stream) {
    std::vector<uint8_t> file = imageHeader(header, withComment);
    if (!header.advancedCompression) {
        file.insert(file.end(), stream.begin(), stream.end());
        return file;
    }
    const std::vector<uint8_t> packed = lzhuf::encode(
        stream, header.literalsOnly ? lzhuf::Matching::LiteralsOnly : lzhuf::Matching::Greedy);
    file.insert(file.end(), packed.begin(), packed.end());
    return file;
}

std::vector<uint8_t> write(const Image& image) {
    std::vector<uint8_t> stream;
    if (image.comment) {
        appendComment(stream, *image.comment);
    }
    for (const TrackRecord& track : image.tracks) {
        // A count of 255 is what marks the end record, so a track may not use it.
        if (track.sectors.size() > 254) {
            throw std::invalid_argument("a track record holds at most 254 sectors");
        }
        appendTrackHeader(
            stream, static_cast<uint8_t>(track.sectors.size()), track.cylinder,
            static_cast<uint8_t>((track.head & 1) | (track.frequencyModulation ? 0x80 : 0)));
        for (const SectorRecord& sector : track.sectors) {
            appendSector(stream, sector);
        }
    }
    appendEndRecord(stream);
    return finish(image.header, image.comment.has_value(), stream);
}

}  // namespace td0
