// The emulated PC: the controller honours the table that vector 1Eh points to
// at the moment of each read, and the run's report carries every call.
#include "emulated_pc/emulated_pc.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>

#include "disk/layout.h"
#include "outcome/run_outcome.h"
#include "outcome/run_report.h"

namespace {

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
        s.data.assign(128u << sizeCode, static_cast<uint8_t>(s.sectorId));
        t.sectors.push_back(s);
    }
    return t;
}

// A machine without keyboard or screen whose run ends in its report.
class QuietPc final : public EmulatedPc {
  public:
    QuietPc() : EmulatedPc(Options{{}, {}, -1, false}) {}
    [[noreturn]] void terminate() override { throw std::logic_error("no run here ends"); }
    nlohmann::json endedReport() {
        const CallRecord& record = endRun();
        return nlohmann::json::parse(runReport(record, outcomeOf(record), utcNow()));
    }

  private:
    std::optional<uint8_t> nextKey() override { return std::nullopt; }
    void show(uint8_t) override {}
};

class EmulatedPcDiskette : public ::testing::Test {
  protected:
    EmulatedPcDiskette() {
        auto image = std::make_unique<MountedDisk>();
        image->format = "test";
        auto map = std::make_unique<SectorMap>();
        map->tracks = {track(0, 0, 1, 9, 2), track(1, 0, 101, 5, 3)};
        // As a flux image keeps it: this sector's data came from the second revolution.
        map->tracks[1].sectors[2].revolution = 2;
        image->stepped = std::make_unique<SteppedTracks>(std::move(map), Stepping::Automatic);
        pc_->mount(1, std::move(image));
    }

    bool bootRead() { return pc_->readSectors(1, 0, 0, 1, 8, pc_->ioBuffer()); }
    bool blockRead() { return pc_->readSectors(1, 1, 0, 103, 1, pc_->ioBuffer()); }

    std::unique_ptr<QuietPc> pc_ = std::make_unique<QuietPc>();
};

TEST_F(EmulatedPcDiskette, ReadsFollowTheTableInForce) {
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
    EXPECT_EQ(pc_->ioBuffer()[4095], 8);
    EXPECT_TRUE(blockRead());

    pc_->setDisketteVector(startUp);
    EXPECT_EQ(pc_->tableInForce()[3], 2);
}

TEST_F(EmulatedPcDiskette, TheVectorHoldsFarAddressesNotCopies) {
    const FarAddress scenery = pc_->farAddressOf(&SceneryParameterTable);
    const FarAddress standard = pc_->farAddressOf(&StandardParameterTable);
    EXPECT_FALSE(scenery == standard);
    EXPECT_TRUE(pc_->farAddressOf(&SceneryParameterTable) == scenery);
    pc_->setDisketteVector(scenery);
    EXPECT_TRUE(pc_->getDisketteVector() == scenery);
    EXPECT_EQ(pc_->tableInForce()[4], 5);
    // An address where no table lies reads as zeros: 128-byte sectors, and
    // nothing on this disk has them.
    pc_->setDisketteVector({0x1234, 0x5678});
    EXPECT_EQ(pc_->tableInForce()[3], 0);
    EXPECT_TRUE(blockRead());
    EXPECT_TRUE(bootRead());
}

TEST_F(EmulatedPcDiskette, ADriveWithoutAnImageFailsEveryRead) {
    pc_->setDisketteVector(pc_->farAddressOf(&SceneryParameterTable));
    EXPECT_TRUE(pc_->readSectors(0, 1, 0, 101, 1, pc_->ioBuffer()));
    EXPECT_TRUE(pc_->readSectors(15, 1, 0, 101, 1, pc_->ioBuffer()));
    EXPECT_FALSE(pc_->readSectors(1, 1, 0, 101, 1, pc_->ioBuffer()));
}

TEST_F(EmulatedPcDiskette, TheReportNamesTheRevolutionASectorCameFrom) {
    pc_->setDisketteVector(pc_->farAddressOf(&SceneryParameterTable));
    EXPECT_FALSE(blockRead());
    EXPECT_FALSE(pc_->readSectors(1, 1, 0, 104, 1, pc_->ioBuffer()));
    const nlohmann::json requests = pc_->endedReport().at("disketteRequests");
    ASSERT_EQ(requests.size(), 2u) << requests;
    EXPECT_EQ(requests[0].at("sectorId"), 103);
    EXPECT_EQ(requests[0].value("revolution", 0), 2) << requests;
    EXPECT_EQ(requests[1].at("sectorId"), 104);
    EXPECT_FALSE(requests[1].contains("revolution")) << requests;
}

TEST_F(EmulatedPcDiskette, TheRevolutionIsThatOfTheSectorTheReadFound) {
    // Before sector 104 on the track: sectors that match it in all but one
    // ID byte, each from a revolution of its own. The read finds only the
    // sector whose four ID bytes match, whose revolution is 4.
    auto image = std::make_unique<MountedDisk>();
    image->format = "test";
    auto map = std::make_unique<SectorMap>();
    map->tracks = {track(1, 0, 101, 5, 3)};
    std::vector<Sector>& sectors = map->tracks[0].sectors;
    sectors[3].revolution = 4;
    const Sector real = sectors[3];
    Sector otherCylinder = real, otherHead = real, otherSize = real;
    otherCylinder.cylinder = 2;
    otherCylinder.revolution = 1;
    otherHead.head = 1;
    otherHead.revolution = 2;
    otherSize.sizeCode = 2;
    otherSize.revolution = 3;
    sectors.insert(sectors.begin(), {otherCylinder, otherHead, otherSize});
    image->stepped = std::make_unique<SteppedTracks>(std::move(map), Stepping::Automatic);
    pc_->mount(1, std::move(image));
    pc_->setDisketteVector(pc_->farAddressOf(&SceneryParameterTable));
    EXPECT_FALSE(pc_->readSectors(1, 1, 0, 104, 1, pc_->ioBuffer()));
    const auto& revolutions = pc_->record().revolutions;
    ASSERT_EQ(revolutions.size(), 1u);
    EXPECT_EQ(revolutions.begin()->second, 4u);
}

}  // namespace
