// How the emulated 40-track drive's cylinders meet a source's physical ones:
// settled once, by one rule, over any source of tracks. A 40-track disk read
// in an 80-track drive has every track on an even physical cylinder 2c with
// ID cylinder c, and the odd cylinders between empty or catching the
// neighbouring track; the drive then finds cylinder c at 2c.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "image/sector_map.h"

enum class Stepping {
    Automatic,  // decided from the tracks' ID fields
    Double,     // --double-step
    Single,     // --single-step
};

struct SteppingDecision {
    bool doubleStep = false;
    std::string why;  // one clause, for the trace, the report and --inspect
    // A forced stepping the image's ID fields disagree with (`why` says how).
    bool againstImage = false;
};

// The rule: which stepping the tracks looked at (at their physical places)
// fit, and the choice. `highest` is the highest physical cylinder the source
// has a track with IDs at, when more than was looked at, for the reason's
// wording; `oddLooked` is false when no odd cylinder could be looked at (a
// drive's probe reads one even track).
SteppingDecision decideStepping(const SectorMap& looked, Stepping choice, int highest = -1,
                                bool oddLooked = true);

// The tracks of any source (a sector image's map, a flux or bitstream image,
// a drive) as the emulated drive meets them. What the rule looks at is what
// the source has at hand: every track of a map held whole; physical
// cylinders 1 to 3 of an image decoded track by track (and, for the
// reason's wording, its highest track with IDs); only physical cylinder 2
// head 0 of a drive, which reads a probe, not the disk. Stepping is settled
// at once, except on a drive asked to find it: there it is settled at the
// first track asked for, so a run that reads nothing reads nothing.
// Here, and only here, cylinder c of a double-stepped disk is read at 2c.
class SteppedTracks final : public TrackSource {
  public:
    // `cylinders`: how many cylinders the drive's disk has when the source
    // cannot say (a drive reads whatever place it is asked); 0 for as many
    // as the source's tracks reach.
    SteppedTracks(std::unique_ptr<TrackSource> physical, Stepping choice, unsigned cylinders = 0);
    // Over a source kept by whoever opened it (a machine keeps its drives),
    // which outlives this.
    SteppedTracks(const TrackSource& physical, Stepping choice, unsigned cylinders = 0);

    // The stepping and why; before a drive's probe is read, where it will be found.
    const SteppingDecision& decision() const { return decision_; }

    const Track* track(uint8_t cylinder, uint8_t head) const override;
    void readFailed(uint8_t cylinder, uint8_t head) const override;
    std::string notReady() const override { return physical_->notReady(); }
    unsigned cylinders() const override;

  private:
    // Settles stepping if it is not yet; false while a drive's probe could
    // not be read (notReady() says why): the next track() tries again.
    bool settle() const;
    uint8_t physicalOf(uint8_t cylinder) const;

    std::unique_ptr<TrackSource> owned_;
    const TrackSource* physical_;
    Stepping choice_;
    unsigned cylinders_;
    mutable bool settled_ = false;
    mutable SteppingDecision decision_;
    // Double stepping: each track asked for, numbered as the drive numbers
    // it, by drive place; made again after a failed read of the place.
    mutable std::vector<std::unique_ptr<Track>> renumbered_;
};
