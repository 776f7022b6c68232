// Zip archives in the web page: the central directory read by our own code,
// each member inflated by the browser, with the same caps as everywhere.
#include <algorithm>
#include <array>
#include <span>

#include "image/io/byte_reader.h"
#include "image/io/byte_source.h"
#include "image/io/shown_name.h"
#include "image/io/zip_archive.h"
#include "platform/web/browser_inflate.h"

namespace {

// The record sizes count the fixed part alone; names, extra fields and comments follow it with
// lengths of their own.
constexpr std::size_t kEndRecordBytes = 22;
// The comment's length is a 16-bit field, so this is the longest there can be.
constexpr std::size_t kMaxCommentBytes = 0xFFFF;
constexpr std::size_t kCentralRecordBytes = 46;
constexpr std::size_t kLocalRecordBytes = 30;
constexpr uint16_t kStored = 0;
constexpr uint16_t kDeflated = 8;

// The size is tested first, so a span too short for a signature is a plain no.
bool hasSignature(std::span<const uint8_t> record, uint8_t third, uint8_t fourth) {
    return record.size() >= 4 && record[0] == 'P' && record[1] == 'K' && record[2] == third &&
           record[3] == fourth;
}

// The CRC-32 that zip records state, a byte at a time through a table built on the first call. The
// register starts as all ones and is inverted at the end, so no bytes at all give 0.
uint32_t crc32(const std::vector<uint8_t>& bytes) {
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k) {
                // Bits leave at the low end, so the polynomial is in its bit-reversed form; eight
                // rounds use up one byte.
                c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            }
            t[n] = c;
        }
        return t;
    }();
    uint32_t crc = 0xFFFFFFFFu;
    for (uint8_t byte : bytes) {
        crc = table[(crc ^ byte) & 0xFF] ^ (crc >> 8);
    }
    return crc ^ 0xFFFFFFFFu;
}

// Reads the `length` bytes the archive states it has at `offset` into `out`,
// sized only once the file is known to hold them.
bool readStated(const ByteSource& source, std::uint64_t offset, std::uint64_t length,
                std::vector<uint8_t>& out) {
    // Subtracting avoids a sum that could wrap, and the first test keeps the subtraction from
    // going below zero. In a file of 100 bytes, 20 bytes at offset 90 are refused, as 20 is more
    // than 10.
    if (offset > source.size() || length > source.size() - offset) {
        return false;
    }
    out.resize(static_cast<std::size_t>(length));
    return source.read(offset, out);
}

// One member as the central directory describes it.
struct Member {
    // The name's bytes as the archive has them; messages pass them through shownName first.
    std::string name;
    uint16_t method;
    uint32_t crc;
    uint32_t compressedSize;
    uint32_t size;
    uint32_t localOffset;
};

// Reads the central directory of the archive `source` holds.
bool readDirectory(const ByteSource& source, std::vector<Member>& members, std::string& error) {
    members.clear();
    if (source.size() > kMaxArchiveBytes) {
        error = "an archive larger than " + std::to_string(kMaxArchiveBytes >> 20) + " MiB";
        return false;
    }
    // The end record is the last one: at most a comment's length from the end.
    const std::size_t tail = static_cast<std::size_t>(
        std::min<std::uint64_t>(source.size(), kEndRecordBytes + kMaxCommentBytes));
    std::vector<uint8_t> end(tail);
    // The length test also guards the subtraction below, which would wrap for a tail under 22
    // bytes.
    if (tail < kEndRecordBytes || !source.read(source.size() - tail, end)) {
        error = "not a readable zip archive: too short";
        return false;
    }
    // One past the last place a record fits, because the loop steps back before it looks. With a
    // tail of 100 bytes it starts at 79 and first tests 78. Going backwards finds the last record.
    std::size_t at = tail - kEndRecordBytes + 1;
    do {
        --at;
    } while (at > 0 && !hasSignature(std::span(end).subspan(at), 5, 6));
    // The loop also stops at 0 without a match, so the signature is tested once more to tell the
    // two endings apart.
    if (!hasSignature(std::span(end).subspan(at), 5, 6)) {
        error = "not a readable zip archive: no end of central directory";
        return false;
    }
    // The record's fields after the signature and the two disk numbers;
    // the record lies whole inside `end`.
    ByteReader record(end, at + 10);
    uint16_t count = 0;
    uint32_t directoryBytes = 0;
    uint32_t directoryOffset = 0;
    // Each read moves the reader on, so the order is the record's own: the count at 10, the
    // directory's size at 12, its offset at 16.
    record.u16le(count);
    record.u32le(directoryBytes);
    record.u32le(directoryOffset);
    if (count > kMaxArchiveEntries) {
        error = "more than " + std::to_string(kMaxArchiveEntries) + " members in the archive";
        return false;
    }
    std::vector<uint8_t> directory;
    if (!readStated(source, directoryOffset, directoryBytes, directory)) {
        error = "the archive is damaged: its central directory lies outside the file";
        return false;
    }
    ByteReader reader(directory);
    for (std::size_t index = 0; index < count; ++index) {
        std::span<const uint8_t> fixed;
        std::span<const uint8_t> name;
        // The order of the tests matters, since each moves the reader: the fixed part, the name by
        // its length at 28, then the extra field and comment by theirs at 30 and 32. That leaves
        // it at the next record.
        if (!reader.take(kCentralRecordBytes, fixed) || !hasSignature(fixed, 1, 2) ||
            !reader.take(ByteReader::u16leAt(fixed, 28), name) ||
            !reader.skip(std::size_t{ByteReader::u16leAt(fixed, 30)} +
                         ByteReader::u16leAt(fixed, 32))) {
            // The index equals the number of records read well: with index 3, three were good and
            // the fourth failed.
            error = "the archive is damaged after member " + std::to_string(index);
            return false;
        }
        // The values fill Member by position, so they must keep the order of its fields.
        Member member{std::string(name.begin(), name.end()), ByteReader::u16leAt(fixed, 10),
                      ByteReader::u32leAt(fixed, 16),        ByteReader::u32leAt(fixed, 20),
                      ByteReader::u32leAt(fixed, 24),        ByteReader::u32leAt(fixed, 42)};
        // A name ending in a slash is a folder. Folders and nameless entries are left out, so
        // there can be fewer members than `count`.
        if (!member.name.empty() && member.name.back() != '/') {
            members.push_back(std::move(member));
        }
    }
    return true;
}

// The member's contents, inflated, at most `maxBytes`.
bool readMember(const ByteSource& source, const Member& member, std::size_t maxBytes,
                std::vector<uint8_t>& contents, std::string& error) {
    const std::string name = shownName(member.name);
    // The stated size is judged before any data is read; it is also the limit given to the
    // inflater, and the final check holds the contents to it.
    if (member.size > maxBytes) {
        error = name + ": inflates to more than " + std::to_string(maxBytes >> 20) +
                " MiB, more than any track's stream";
        return false;
    }
    std::array<uint8_t, kLocalRecordBytes> local{};
    if (!source.read(member.localOffset, local) || !hasSignature(local, 3, 4)) {
        error = name + ": cannot be inflated: its local header is damaged";
        return false;
    }
    // The lengths at 26 and 28 come from the local header, since its extra field may differ in
    // length from the one in the central directory.
    ByteReader lengths(local, 26);
    uint16_t nameBytes = 0;
    uint16_t extraBytes = 0;
    lengths.u16le(nameBytes);
    lengths.u16le(extraBytes);
    // Added in 64 bits, as the offset alone can fill 32. Offset 1000 with a 12-byte name and 28
    // extra bytes gives 1000 + 30 + 12 + 28 = 1070.
    const std::uint64_t start =
        std::uint64_t{member.localOffset} + kLocalRecordBytes + nameBytes + extraBytes;
    std::vector<uint8_t> compressed;
    if (!readStated(source, start, member.compressedSize, compressed)) {
        error = name + ": cannot be inflated: its data runs past the end of the archive";
        return false;
    }
    if (member.method == kStored) {
        contents = std::move(compressed);
    } else if (member.method == kDeflated) {
        // Zip members hold bare deflate data without the zlib header and checksum, hence Raw.
        const Inflated result =
            browserInflate(compressed, DeflateWrapping::Raw, member.size, contents);
        if (result == Inflated::OutOfMemory) {
            error = name + ": cannot be inflated: there is not memory enough for its " +
                    std::to_string(member.size) + " bytes";
            return false;
        }
        // This takes in data that inflates to more than the stated size as well as damaged data.
        if (result != Inflated::Whole) {
            error = name + ": cannot be inflated: its compressed data is damaged";
            return false;
        }
    } else {
        error = name + ": cannot be inflated: compression method " + std::to_string(member.method) +
                " is not supported";
        return false;
    }
    // Both methods end here: a stored member whose length is not the stated size, or an inflated
    // one that came out short, is refused before its checksum is worked out.
    if (contents.size() != member.size || crc32(contents) != member.crc) {
        error = name + ": cannot be inflated: its data does not match its checksum";
        return false;
    }
    return true;
}

}  // namespace

bool looksLikeZip(const std::vector<uint8_t>& start) {
    // The second signature is that of an empty archive, which is just an end record.
    return hasSignature(start, 3, 4) || hasSignature(start, 5, 6);
}

bool listZip(const ByteSource& source, std::vector<std::string>& names, std::string& error) {
    names.clear();
    std::vector<Member> members;
    if (!readDirectory(source, members, error)) {
        return false;
    }
    for (const Member& member : members) {
        names.push_back(member.name);
    }
    return true;
}

// Hands the wanted members to `use` one by one in directory order. A failure stops the walk, but
// members before it have been used already.
bool readZipEntries(
    const ByteSource& source, const std::function<bool(const std::string&)>& wanted,
    std::size_t maxEntryBytes,
    const std::function<bool(const std::string&, std::vector<uint8_t>&, std::string&)>& use,
    std::string& error) {
    std::vector<Member> members;
    if (!readDirectory(source, members, error)) {
        return false;
    }
    std::uint64_t inflated = 0;
    // One buffer serves every member, so `use` must take what it wants to keep before it returns.
    std::vector<uint8_t> contents;
    for (const Member& member : members) {
        if (!wanted(member.name)) {
            continue;
        }
        // Stated sizes are summed before the member is inflated, so the cap stops the work ahead
        // of time; members not wanted do not count.
        inflated += member.size;
        if (inflated > kMaxArchiveBytes) {
            error = shownName(member.name) + ": the archive inflates to more than " +
                    std::to_string(kMaxArchiveBytes >> 20) + " MiB";
            return false;
        }
        if (!readMember(source, member, maxEntryBytes, contents, error) ||
            !use(member.name, contents, error)) {
            return false;
        }
    }
    return true;
}
