// The flux reader's serial port, held by the page: the PC's thread asks for
// each write, each new line rate and the closing, and is sent what the port
// reads as it comes. The page holds the port because only the page may show
// the browser's port chooser, and a chosen port cannot be handed to a worker.
'use strict';

// The USB IDs of boards that speak the Greaseweazle protocol, as its own host
// tools know them: the board's own ID, and the test ID early boards shared.
const kGreaseweazleFilters = [
    {usbVendorId: 0x1209, usbProductId: 0x4d69},
    {usbVendorId: 0x1209, usbProductId: 0x0001},
];

// The port's own buffer: Chromium's default of 255 bytes hands the page a
// board's flux stream (a few hundred kilobytes a second) in as many pieces,
// each a task of the page's and a wake of the PC's thread. A megabyte holds a
// whole capture of a high-density track with room to spare, so the board
// never waits on a page that is busy for a moment.
const kPortBufferBytes = 1 << 20;

// While a board streams flux, each read would take the few bytes that came
// since the one before: a read that brings a stream's worth (more than any
// command's answer) and does not end it is followed by a pause, so that the
// next takes what came meanwhile. A flux stream ends with its only zero byte
// (an interval is 1 to 254, an opcode's number is made of odd bytes), and
// the read that brings it is not followed by a pause: the PC's answer comes
// at once. 96 ms makes a double-density capture about six reads, each one
// message to the PC's thread, rather than one a USB packet. The end of a
// capture is seen up to that late, which costs the drive no time: a stream
// ends at an index pulse, and the next read waits for the next one, a turn
// later (167 ms at 360 rpm), while the pause, the status, a step and its
// settling (18 ms) take less.
const kStreamBytes = 64;
const kStreamPauseMs = 96;

class SerialLine {
    // `onData(bytes)` hears each piece read; `onLost()` once, when the port
    // is gone (unplugged, or closed by the browser).
    constructor(port, onData, onLost) {
        this.port = port;
        this.onData = onData;
        this.onLost = onLost;
        this.writer = null;
        this.reader = null;
        this.reading = null;
        this.closing = false;
        this.lost = false;
        this.closed = true;
    }

    async open(baudRate) {
        await this.port.open({baudRate, bufferSize: kPortBufferBytes});
        this.closed = false;
        this.writer = this.port.writable.getWriter();
        this.reading = this.readLoop();
    }

    async readLoop() {
        while (this.port.readable && !this.closing) {
            const reader = this.port.readable.getReader();
            this.reader = reader;
            try {
                for (;;) {
                    const {value, done} = await reader.read();
                    if (done) break;
                    // (The piece is handed over: its length is known only before.)
                    const length = value?.length ?? 0;
                    if (length === 0) continue;
                    const ends = value[length - 1] === 0;
                    this.onData(value);
                    if (length >= kStreamBytes && !ends) {
                        await new Promise((resolve) => setTimeout(resolve, kStreamPauseMs));
                    }
                }
            } catch {
                // A line error leaves the port readable again; a lost device does not.
            } finally {
                reader.releaseLock();
                this.reader = null;
            }
        }
        if (!this.closing) this.lose();
    }

    lose() {
        if (this.lost) return;
        this.lost = true;
        this.onLost();
    }

    // Closes the port; whatever it was doing ends.
    async close() {
        if (this.closed) return;
        this.closing = true;
        try {
            await this.reader?.cancel();
        } catch {}
        await this.reading;
        try {
            this.writer?.releaseLock();
        } catch {}
        this.writer = null;
        try {
            await this.port.close();
        } catch {}
        this.closed = true;
        this.closing = false;
    }

    // The line reset speaks through the rate: the port is closed and opened
    // again at `baudRate`. 0 when done, -2 when the port is gone.
    async setBaud(baudRate) {
        if (this.lost) return -2;
        await this.close();
        try {
            await this.open(baudRate);
            return 0;
        } catch {
            this.lose();
            return -2;
        }
    }

    // The number of bytes written, or -2 when the port is gone.
    async write(bytes) {
        if (this.lost || !this.writer) return -2;
        try {
            await this.writer.write(bytes);
            return bytes.length;
        } catch {
            this.lose();
            return -2;
        }
    }

    // For a page that is going away: the drive's motor off and no drive
    // selected, in one write sent at once and not waited for (the firmware
    // stops the drive itself ten seconds after its last command should it
    // not arrive).
    stopNow(unit) {
        if (this.lost || !this.writer) return;
        this.writer.write(new Uint8Array([6, 4, unit, 0, 13, 2])).catch(() => {});
    }
}
