// The emulated PC's diskette side: the controller honours the table that
// vector 1Eh points to at the moment of each read.
#include "platform/host/host_pc.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "disk/layout.h"

namespace {

// Builds a small disk image in memory, mounts it in drive 1 of an emulated PC and reads it under
// different diskette parameter tables. One track has nine 512-byte sectors, the other five
// 1024-byte ones, and a sector is filled with its own ID, so the buffer shows which sector
// arrived. The tests set the vector, then read, and see which of the two tracks answers.
// `readSectors` returns true on failure, so EXPECT_FALSE stands for a good read.
Track track(uint8_t cylinder, uint8_t head, uint8_t firstId, uint8_t sectors, uint8_t sizeCode) {
    Track t;
    t.cylinder = cylinder;
    t.head = head;
    for (uint8_t i = 0; i < sectors; ++i) {
        Sector s;
        s.cylinder = cylinder;
        s.head = head;
        s.sectorId = static_cast<uint8_t>(firstId + i);
        s.sizeCode = sizeCode;
        // Size code n means 128 << n bytes: 2 gives 512 and 3 gives 1024.
        s.data.assign(128u << sizeCode, static_cast<uint8_t>(s.sectorId));
        t.sectors.push_back(s);
    }
    return t;
}

class HostPcDiskette : public ::testing::Test {
  protected:
    HostPcDiskette() : null_(::open("/dev/null", O_RDWR)), console_("", null_, null_) {
        HostPc::Setup setup;
        auto image = std::make_unique<LoadedImage>();
        image->format = "test";
        image->map.tracks = {track(0, 0, 1, 9, 2), track(1, 0, 101, 5, 3)};
        setup.drives[1] = std::move(image);
        pc_ = std::make_unique<HostPc>(console_, std::move(setup));
    }
    ~HostPcDiskette() override { ::close(null_); }

    bool bootRead() { return pc_->readSectors(1, 0, 0, 1, 8, pc_->ioBuffer()); }
    bool blockRead() { return pc_->readSectors(1, 1, 0, 103, 1, pc_->ioBuffer()); }

    // Members are built in the order declared, and `console_` is made from `null_`, so `null_`
    // must stay first.
    int null_;
    HostConsole console_;
    std::unique_ptr<HostPc> pc_;
};

TEST_F(HostPcDiskette, ReadsFollowTheTableInForce) {
    // At start-up the vector holds the BIOS ROM's own table: 512-byte sectors.
    const FarAddress startUp = pc_->getDisketteVector();
    EXPECT_TRUE(startUp == kBiosDisketteTableAddress);
    EXPECT_FALSE(bootRead());
    EXPECT_TRUE(blockRead());

    pc_->setDisketteVector(pc_->farAddressOf(&SceneryParameterTable));
    EXPECT_FALSE(blockRead());
    EXPECT_EQ(pc_->ioBuffer()[0], 103);
    EXPECT_EQ(pc_->ioBuffer()[1023], 103);
    EXPECT_TRUE(bootRead());

    pc_->setDisketteVector(pc_->farAddressOf(&StandardParameterTable));
    EXPECT_FALSE(bootRead());
    // Eight sectors of 512 bytes fill 4096, so the last byte belongs to sector 8.
    EXPECT_EQ(pc_->ioBuffer()[4095], 8);
    EXPECT_TRUE(blockRead());

    pc_->setDisketteVector(startUp);
    EXPECT_EQ(pc_->tableInForce()[3], 2);
}

TEST_F(HostPcDiskette, TheVectorHoldsFarAddressesNotCopies) {
    const FarAddress scenery = pc_->farAddressOf(&SceneryParameterTable);
    const FarAddress standard = pc_->farAddressOf(&StandardParameterTable);
    EXPECT_FALSE(scenery == standard);
    EXPECT_TRUE(pc_->farAddressOf(&SceneryParameterTable) == scenery);
    pc_->setDisketteVector(scenery);
    EXPECT_TRUE(pc_->getDisketteVector() == scenery);
    // Byte 3 of the table is the sector size code, and byte 4 the last sector number on a track.
    EXPECT_EQ(pc_->tableInForce()[4], 5);
    // An address where no table lies reads as zeros: 128-byte sectors, and
    // nothing on this disk has them.
    pc_->setDisketteVector({0x1234, 0x5678});
    EXPECT_EQ(pc_->tableInForce()[3], 0);
    EXPECT_TRUE(blockRead());
    EXPECT_TRUE(bootRead());
}

TEST_F(HostPcDiskette, ADriveWithoutAnImageFailsEveryRead) {
    pc_->setDisketteVector(pc_->farAddressOf(&SceneryParameterTable));
    EXPECT_TRUE(pc_->readSectors(0, 1, 0, 101, 1, pc_->ioBuffer()));
    EXPECT_TRUE(pc_->readSectors(15, 1, 0, 101, 1, pc_->ioBuffer()));
    // The same request succeeds on drive 1, so the failures above come from the drive and not from
    // the table or the place.
    EXPECT_FALSE(pc_->readSectors(1, 1, 0, 101, 1, pc_->ioBuffer()));
}

}  // namespace
