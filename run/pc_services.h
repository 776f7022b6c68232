// The one door to the machine: every BIOS and DOS operation the converter uses.
#pragma once

#include <stdint.h>

// Diskette unit number: 0 for letter A up to 15 for letter P.
typedef uint8_t DriveIndex;
// Index of a 1024-byte data sector of the scenery disk, counted from 0.
typedef uint16_t BlockNumber;
// Handle of an open DOS file.
typedef uint16_t FileHandle;

// A real-mode far address as interrupt vectors hold it.
struct FarAddress {
    uint16_t offset;
    uint16_t segment;
};

inline bool operator==(FarAddress a, FarAddress b) {
    return a.offset == b.offset && a.segment == b.segment;
}

// The staging area: kSlotCount slots of kSlotBytes, one after another
// without gaps, slot n for block n.
inline constexpr uint16_t kSlotBytes = 1024;
inline constexpr BlockNumber kSlotCount = 255;

// The key code INT 16h gives for Esc.
inline constexpr uint8_t kEscKey = 27;

// Every operation that can fail returns its failure flag: true means it failed.
// No status or error code of the platform reaches the caller.
class PcServices {
  public:
    // INT 16h function 00h: waits for a key and gives its character code
    // (kEscKey for Esc, letters their ASCII codes, keys without a character 0).
    virtual uint8_t waitForKey() = 0;

    // INT 10h function 0Eh on display page 0: shows one character at the
    // cursor; 13, 10, 8 and 7 act as carriage return, line feed, backspace and bell.
    virtual void writeTeletype(uint8_t character) = 0;

    // INT 13h function 00h: resets controller and drive. Its outcome is not
    // reported, since no caller examines it.
    virtual void resetDiskette(DriveIndex drive) = 0;

    // INT 13h function 02h: reads `count` sectors from `firstSectorId` (passed
    // whole, never split into sector and cylinder bits) into `buffer`, with
    // the sector size and end of track of the table that vector 1Eh points to
    // at the moment of the call. On success the buffer holds count times the
    // sector size in bytes.
    virtual bool readSectors(DriveIndex drive, uint8_t cylinder, uint8_t head,
                             uint8_t firstSectorId, uint8_t count, uint8_t* buffer) = 0;

    // Interrupt vector 1Eh at 0000:0078, the diskette parameter table in force:
    // offset word first, then segment word.
    virtual FarAddress getDisketteVector() = 0;
    virtual void setDisketteVector(FarAddress table) = 0;

    // INT 21h function 3Ch: creates `name` (zero-terminated, drive letter and
    // colon, no directory) with `attribute`, replacing a file of that name.
    // On success `handle` is a file open for writing and empty.
    virtual bool createFile(const char* name, uint8_t attribute, FileHandle& handle) = 0;

    // INT 21h function 40h: appends `count` bytes (1024 to 32768) taken from
    // the staging area, beginning at slot `firstSlot`. `taken` is how many
    // bytes the service took, which may fall short without a failure.
    virtual bool writeFile(FileHandle handle, uint16_t count, BlockNumber firstSlot,
                           uint16_t& taken) = 0;

    // INT 21h function 3Eh: closes the file; afterwards it is complete on the disk.
    virtual bool closeFile(FileHandle handle) = 0;

    // INT 20h at offset 0 of the program segment prefix: the end of the
    // program with exit status 0. Control never comes back.
    [[noreturn]] virtual void terminate() = 0;

    // Memory that the platform provides and places.

    // The far address of one of the program's own constant objects: its data
    // segment and its offset there.
    virtual FarAddress farAddressOf(const void* object) = 0;

    // The 4096-byte buffer that every diskette read fills from its start.
    virtual uint8_t* ioBuffer() = 0;

    // Copies kSlotBytes bytes from `block` into slot `slot` of the staging area.
    virtual void storeSlot(BlockNumber slot, const uint8_t* block) = 0;

  protected:
    ~PcServices() = default;
};
