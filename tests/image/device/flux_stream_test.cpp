// The flux stream decoder at the edges of each encoding, split anywhere.
#include "image/device/flux_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace {

// An opcode with its 28-bit argument, as the firmware sends it.
std::vector<uint8_t> opcode(uint8_t op, uint32_t value) {
    std::vector<uint8_t> bytes = {0xFF, op};
    for (int i = 0; i < 4; ++i) {
        bytes.push_back(static_cast<uint8_t>(((value >> (7 * i)) & 0x7F) << 1 | 1));
    }
    return bytes;
}

std::vector<uint8_t> join(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> all;
    for (const auto& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// Feeds `bytes` in chunks of `chunk` into a decoder with 1 ns ticks.
StreamProgress decode(const std::vector<uint8_t>& bytes, std::size_t chunk, FluxTrack& flux,
                      std::size_t* leftOver = nullptr) {
    FluxStreamDecoder decoder;
    decoder.start(flux, 1.0);
    StreamProgress progress = StreamProgress::More;
    for (std::size_t at = 0; at < bytes.size() && progress == StreamProgress::More;) {
        const std::size_t size = std::min(chunk, bytes.size() - at);
        std::size_t used = 0;
        progress = decoder.feed(std::span(bytes).subspan(at, size), used);
        at += used;
        if (leftOver != nullptr) {
            *leftOver = bytes.size() - at;
        }
    }
    return progress;
}

constexpr uint32_t kLargest = (1u << 28) - 1;

struct IntervalCase {
    uint32_t ticks;
    std::vector<uint8_t> bytes;
};

TEST(FluxStream, EachIntervalLengthDecodesFromItsEncodingInAnyChunks) {
    const std::vector<IntervalCase> cases = {
        {1, {1}},
        {249, {249}},
        {250, {250, 1}},
        {1524, {254, 255}},
        {1525, join({opcode(2, 1525 - 249), {249}})},
        {kLargest, join({opcode(2, kLargest - 249), {249}})},
    };
    for (const IntervalCase& c : cases) {
        for (const std::size_t chunk : {std::size_t{1}, std::size_t{2}, std::size_t{64}}) {
            SCOPED_TRACE(testing::Message() << c.ticks << " ticks in chunks of " << chunk);
            FluxTrack flux;
            // A transition before and after shows the interval stands alone.
            const auto bytes = join({{7}, c.bytes, {9}, {0}});
            ASSERT_EQ(decode(bytes, chunk, flux), StreamProgress::Complete);
            EXPECT_EQ(flux.intervals, (std::vector<uint32_t>{7, c.ticks, 9}));
            EXPECT_TRUE(flux.indexes.empty());
        }
    }
}

TEST(FluxStream, AnIndexBetweenTwoTransitionsMarksTheIntervalRunning) {
    FluxTrack flux;
    // The second pulse comes at the very end of the interval it falls in.
    const auto bytes =
        join({{100}, opcode(1, 30), {200}, opcode(1, 110), opcode(2, 50), {60}, {0}});
    ASSERT_EQ(decode(bytes, 3, flux), StreamProgress::Complete);
    // A space adds to the interval it falls in; an index moves no time.
    EXPECT_EQ(flux.intervals, (std::vector<uint32_t>{100, 200, 110}));
    EXPECT_EQ(flux.indexes, (std::vector<std::size_t>{1, 2}));
}

// The firmware sends what it gathered in batches, an index pulse first with
// its time from where the stream had got to: flux that came before the pulse
// may follow it. The pulse marks the interval it fell in all the same.
TEST(FluxStream, AnIndexSentAheadOfEarlierFluxMarksTheIntervalItFellIn) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        std::vector<uint32_t> intervals;  // a pulse moves no time
        std::vector<std::size_t> indexes;
    };
    const std::vector<Case> cases = {
        {"within the next interval", join({{10}, opcode(1, 5), {20, 30, 0}}), {10, 20, 30}, {1}},
        {"two intervals on", join({{10}, opcode(1, 45), {20, 30, 40, 0}}), {10, 20, 30, 40}, {2}},
        {"timed from a space sent before it",
         join({{10}, opcode(2, 100), opcode(1, 30), {20, 30, 0}}),
         {10, 120, 30},
         {2}},
        {"across a space sent after it",
         join({{10}, opcode(1, 130), opcode(2, 100), {20, 30, 0}}),
         {10, 120, 30},
         {2}},
        {"after the last flux", join({{10}, opcode(1, 500), {20, 30, 0}}), {10, 20, 30}, {3}},
    };
    for (const Case& c : cases) {
        for (const std::size_t chunk : {std::size_t{1}, c.bytes.size()}) {
            SCOPED_TRACE(testing::Message() << c.name << " in chunks of " << chunk);
            FluxTrack flux;
            ASSERT_EQ(decode(c.bytes, chunk, flux), StreamProgress::Complete);
            EXPECT_EQ(flux.intervals, c.intervals);
            EXPECT_EQ(flux.indexes, c.indexes);
        }
    }
}

TEST(FluxStream, BytesNoFirmwareSendsAreRefused) {
    const std::vector<std::vector<uint8_t>> cases = {
        {250, 0},                   // the end inside a two-byte interval
        {0xFF, 1, 3, 3, 2, 3, 0},   // a number byte without its marker bit
        join({opcode(3, 5), {0}}),  // an opcode only writes use
        join({opcode(9, 5), {0}}),  // no such opcode
        {0xFF, 2, 3, 0},            // the end inside an opcode
    };
    for (const auto& bytes : cases) {
        FluxTrack flux;
        EXPECT_EQ(decode(bytes, bytes.size(), flux), StreamProgress::Malformed)
            << testing::PrintToString(bytes);
    }
}

TEST(FluxStream, AnEndInsideAnItemIsACutStreamThatHasEnded) {
    // The firmware ends a stream where its buffer overflowed, inside an item
    // or not: only an end byte inside one is a cut; other faults are not.
    const std::vector<std::pair<std::vector<uint8_t>, bool>> cases = {
        {{7, 250, 0}, true},
        {{7, 0xFF, 2, 3, 0}, true},
        {{7, 0xFF, 0}, true},
        {{0xFF, 1, 3, 3, 2, 3, 0}, false},
        {join({opcode(9, 5), {0}}), false},
    };
    for (const auto& [bytes, cut] : cases) {
        for (const std::size_t chunk : {std::size_t{1}, bytes.size()}) {
            FluxTrack flux;
            FluxStreamDecoder decoder;
            decoder.start(flux, 1.0);
            StreamProgress progress = StreamProgress::More;
            std::size_t at = 0;
            while (progress == StreamProgress::More && at < bytes.size()) {
                std::size_t used = 0;
                const std::size_t size = std::min(chunk, bytes.size() - at);
                progress = decoder.feed(std::span(bytes).subspan(at, size), used);
                at += used;
            }
            SCOPED_TRACE(testing::PrintToString(bytes));
            EXPECT_EQ(progress, StreamProgress::Malformed);
            EXPECT_EQ(decoder.cut(), cut);
            // A cut stream is over at its end byte: nothing of it is left.
            if (cut) {
                EXPECT_EQ(at, bytes.size());
                EXPECT_EQ(flux.intervals, (std::vector<uint32_t>{7}));
            }
        }
    }
}

TEST(FluxStream, AStretchWithoutFluxLongerThanASecondIsKeptAsTheLongestGap) {
    // Four of the largest spaces before a transition: over a second, as an
    // empty drive gives while the firmware waits for an index.
    const auto space = opcode(2, kLargest);
    FluxTrack flux;
    ASSERT_EQ(decode(join({space, space, space, space, {1, 2, 0}}), 5, flux),
              StreamProgress::Complete);
    EXPECT_EQ(flux.intervals, (std::vector<uint32_t>{1'000'000'000, 2}));
}

TEST(FluxStream, BytesAfterTheEndAreLeftForTheCaller) {
    FluxTrack flux;
    std::size_t leftOver = 0;
    ASSERT_EQ(decode({5, 6, 0, 0x4A, 0x00}, 16, flux, &leftOver), StreamProgress::Complete);
    EXPECT_EQ(leftOver, 2u);
    EXPECT_EQ(flux.intervals, (std::vector<uint32_t>{5, 6}));
}

TEST(FluxStream, TrimKeepsWholeRevolutionsOnly) {
    FluxTrack flux;
    flux.intervals = {1, 2, 3, 4, 5, 6, 7, 8};
    flux.indexes = {1, 4, 6};
    trimToRevolutions(flux);
    // The interval the first pulse fell in began before it, and the flux
    // after the last pulse is a part turn.
    EXPECT_EQ(flux.intervals, (std::vector<uint32_t>{3, 4, 5, 6}));
    EXPECT_EQ(flux.indexes, (std::vector<std::size_t>{0, 2, 4}));

    FluxTrack onePulse;
    onePulse.intervals = {1, 2, 3};
    onePulse.indexes = {1};
    trimToRevolutions(onePulse);
    EXPECT_TRUE(onePulse.intervals.empty());
    EXPECT_TRUE(onePulse.indexes.empty());
}

}  // namespace
