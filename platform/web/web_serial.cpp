// The Web Serial transport: each call asks the page's script (pc_worker.js),
// which passes it on to the port the user chose; a read waits only when
// nothing has come.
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

// What has come already is taken without a wait, which would unwind the
// whole stack and wind it up again: only an empty line is waited on.
EM_JS(int, serialTake, (uint8_t* into, int most), {
    const got = Module.ksconvSerial.take(most);
    if (typeof got === 'number') return got;
    let at = into;
    for (const piece of got) {
        HEAPU8.set(piece, at);
        at += piece.length;
    }
    return at - into;
});

EM_ASYNC_JS(int, serialWait, (int timeoutMs), {
    return await Module.ksconvSerial.wait(timeoutMs);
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
    got = 0;
    int answer = serialTake(into.data(), static_cast<int>(into.size()));
    if (answer == 0) {
        answer = serialWait(static_cast<int>(timeoutMs));
        if (answer > 0) {
            answer = serialTake(into.data(), static_cast<int>(into.size()));
        }
    }
    if (answer > 0) {
        got = static_cast<std::size_t>(answer);
        return TransportStatus::Ok;
    }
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
