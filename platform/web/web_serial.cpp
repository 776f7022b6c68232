// The Web Serial transport: each call awaits the page's script (pc_worker.js),
// which passes it on to the port the user chose.
#include "platform/web/web_serial.h"

#include <emscripten.h>

namespace {

// What the page's script answers: bytes moved (0 or more), or one of these.
constexpr int kTimedOut = -1;
// Both codes are negative so that they cannot be mistaken for a byte count.
constexpr int kLost = -2;

// clang-format off
EM_ASYNC_JS(int, serialWrite, (const uint8_t* bytes, int count, int timeoutMs), {
    return await Module.ksconvSerial.write(HEAPU8.slice(bytes, bytes + count), timeoutMs);
});

// The page answers with a number for a code or with the bytes themselves. They are copied to
// `into` after the wait, so that buffer must stay alive until the call returns.
EM_ASYNC_JS(int, serialRead, (uint8_t* into, int most, int timeoutMs), {
    const got = await Module.ksconvSerial.read(most, timeoutMs);
    if (typeof got === 'number') return got;
    HEAPU8.set(got, into);
    return got.length;
});

EM_ASYNC_JS(int, serialSetBaud, (int baud), {
    return await Module.ksconvSerial.setBaud(baud);
});

EM_JS(void, serialDiscard, (), {
    Module.ksconvSerial.discard();
});
// clang-format on

TransportStatus statusOf(int answer) {
    // Any answer but the two codes counts as Ok, 0 included; read therefore handles 0 itself.
    return answer == kLost       ? TransportStatus::Lost
           : answer == kTimedOut ? TransportStatus::TimedOut
                                 : TransportStatus::Ok;
}

}  // namespace

TransportStatus WebSerialTransport::write(std::span<const uint8_t> bytes, uint32_t timeoutMs) {
    // Nothing to send is a success without a round trip to the page.
    if (bytes.empty()) {
        return TransportStatus::Ok;
    }
    return statusOf(
        serialWrite(bytes.data(), static_cast<int>(bytes.size()), static_cast<int>(timeoutMs)));
}

TransportStatus WebSerialTransport::read(std::span<uint8_t> into, std::size_t& got,
                                         uint32_t timeoutMs) {
    // Cleared first, so that a read that fails leaves a count of 0.
    got = 0;
    const int answer =
        serialRead(into.data(), static_cast<int>(into.size()), static_cast<int>(timeoutMs));
    if (answer > 0) {
        got = static_cast<std::size_t>(answer);
        return TransportStatus::Ok;
    }
    // No bytes is a timeout, so Ok always comes with at least one byte: 5 gives Ok with `got` 5, 0
    // gives TimedOut, -2 gives Lost.
    return answer == 0 ? TransportStatus::TimedOut : statusOf(answer);
}

TransportStatus WebSerialTransport::setBaud(uint32_t baud) {
    return statusOf(serialSetBaud(static_cast<int>(baud)));
}

void WebSerialTransport::discardInput() {
    serialDiscard();
}

// The clock gives fractions of a millisecond, which the cast drops: 1234.9 becomes 1234. Use it
// for differences, not as a time of day.
uint64_t WebSerialTransport::nowMs() {
    return static_cast<uint64_t>(emscripten_get_now());
}
