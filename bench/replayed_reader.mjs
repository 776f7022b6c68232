import {createRequire} from 'node:module';

// A navigator.serial stand-in for the device benchmark that costs the page
// next to nothing: it plays back, inside the page, what a run with the
// simulated Greaseweazle passed over the line (simulated_reader.mjs's
// transcript). Each write of the page must be the one the transcript has
// next; the device's answer to it then comes as the transcript has it, as fast
// as the page reads or at a drive's pace, the first USB packet at once. No
// socket, no other process: what the renderer spends is the page's own, with
// a port whose reads cost what Chromium's do (a buffer handed over when one
// is asked for).

// The transcript as one buffer: each entry a letter (O open, W write, D
// data), a little-endian 32-bit length, then its bytes (for O, the rate).
export function packTranscript(transcript) {
    const parts = [];
    for (const entry of transcript) {
        const [letter, bytes] = entry.open !== undefined
            ? ['O', Buffer.from(new Uint32Array([entry.open]).buffer)]
            : entry.write ? ['W', entry.write] : ['D', entry.data];
        const head = Buffer.alloc(5);
        head[0] = letter.charCodeAt(0);
        head.writeUInt32LE(bytes.length, 1);
        parts.push(head, bytes);
    }
    return Buffer.concat(parts);
}

// Runs in the page, before its scripts: fetches the transcript over the
// socket at `address` and stands in for navigator.serial with it.
function replayStandIn(address, bytesPerMs) {
    const kPacketBytes = 64;
    const kReadFlux = 7;
    const replay = {reads: 0, requests: 0, mismatch: null};
    window.ksconvReplay = replay;
    const entries = new Promise((resolve) => {
        const url = new URL(address, location.href);
        url.protocol = 'ws:';
        const socket = new WebSocket(url);
        socket.binaryType = 'arraybuffer';
        socket.onmessage = ({data}) => {
            const view = new DataView(data);
            const list = [];
            for (let at = 0; at < data.byteLength;) {
                const letter = String.fromCharCode(view.getUint8(at));
                const length = view.getUint32(at + 1, true);
                list.push({letter, bytes: new Uint8Array(data, at + 5, length)});
                at += 5 + length;
            }
            socket.close();
            resolve(list);
        };
    });
    let list = null;
    let next = 0;  // the transcript's entry due next

    class ReplayedPort extends EventTarget {
        constructor() {
            super();
            this.readable = null;
            this.writable = null;
            this.pieces = [];  // the device's answer not read yet
            this.queued = 0;
            this.began = 0;    // when the answer waiting began to come
            this.given = 0;    // its bytes read since
            this.wake = null;
            this.opening = 0;
        }

        getInfo() {
            return {usbVendorId: 0x1209, usbProductId: 0x4d69};
        }

        // The transcript's entry due next must be `letter` with `bytes`; the
        // device's answer after it is queued.
        expect(letter, bytes) {
            const entry = list[next];
            const same = entry && entry.letter === letter && entry.bytes.length === bytes.length &&
                         entry.bytes.every((byte, i) => byte === bytes[i]);
            if (!same) {
                replay.mismatch ??= `entry ${next}: the page sent ${letter} ` +
                                    `${[...bytes].join(',')}, the transcript has ` +
                                    `${entry ? `${entry.letter} ${[...entry.bytes].join(',')}` : 'nothing'}`;
                return;
            }
            ++next;
            if (this.queued === 0) {
                this.began = performance.now();
                this.given = 0;
            }
            while (list[next]?.letter === 'D') {
                this.pieces.push(list[next].bytes);
                this.queued += list[next].bytes.length;
                ++next;
            }
            this.wake?.();
        }

        // How many queued bytes have come by now.
        due() {
            if (!bytesPerMs) return this.queued;
            const by = Math.floor((performance.now() - this.began) * bytesPerMs) + kPacketBytes;
            return Math.min(this.queued, Math.max(0, by - this.given));
        }

        take(most) {
            const chunk = new Uint8Array(Math.min(most, this.due()));
            let at = 0;
            while (at < chunk.length) {
                const piece = this.pieces[0];
                const part = Math.min(piece.length, chunk.length - at);
                chunk.set(piece.subarray(0, part), at);
                at += part;
                if (part === piece.length) {
                    this.pieces.shift();
                } else {
                    this.pieces[0] = piece.subarray(part);
                }
            }
            this.queued -= chunk.length;
            this.given += chunk.length;
            return chunk;
        }

        async open(options) {
            const bufferSize = options?.bufferSize ?? 255;
            if (this.readable) throw new DOMException('The port is already open.', 'InvalidStateError');
            window.ksconvPortOpenings = [...(window.ksconvPortOpenings ?? []),
                                         {baudRate: options.baudRate, bufferSize}];
            ++replay.requests;
            this.pieces = [];
            this.queued = 0;
            this.expect('O', new Uint8Array(new Uint32Array([options.baudRate]).buffer));
            const port = this;
            const opening = ++this.opening;
            const current = () => opening === port.opening;
            this.readable = new ReadableStream({
                async pull(controller) {
                    ++replay.requests;
                    while (current() && port.due() === 0) {
                        const wait = port.queued === 0 ? 1e9
                            : Math.max(1, (port.given + 1 - kPacketBytes) / bytesPerMs -
                                              (performance.now() - port.began));
                        await new Promise((resolve) => {
                            const timer = setTimeout(resolve, wait);
                            port.wake = () => {
                                clearTimeout(timer);
                                resolve();
                            };
                        });
                        port.wake = null;
                    }
                    if (current()) controller.enqueue(port.take(bufferSize));
                },
                cancel() {
                    port.wake?.();
                },
            }, {highWaterMark: 0});
            this.writable = new WritableStream({
                write(chunk) {
                    ++replay.requests;
                    if (chunk[0] === kReadFlux) ++replay.reads;
                    port.expect('W', chunk);
                },
            });
        }

        async close() {
            ++this.opening;
            this.readable = null;
            this.writable = null;
            this.wake?.();
        }
    }

    const port = new ReplayedPort();
    const serial = new EventTarget();
    serial.requestPort = async () => {
        list = await entries;
        return port;
    };
    serial.getPorts = async () => [];
    Object.defineProperty(Navigator.prototype, 'serial', {get: () => serial, configurable: true});
}

let replays = 0;

// The stand-in injected into `page` (before it loads, to be opened on
// `server`, a static_server.mjs), playing `packed` (packTranscript's) back:
// {state(), requests(), mismatch(), close()}, as pageReader's.
export async function replayedReader(page, server, packed, {bytesPerMs = 0} = {}) {
    const {WebSocketServer} = createRequire(
        new URL('../tests/browser/package.json', import.meta.url))('ws');
    const path = `/replayed-reader-${++replays}`;
    const sockets = new WebSocketServer({noServer: true});
    const unroute = server.route(path, (upgrade, stream, head) => {
        sockets.handleUpgrade(upgrade, stream, head, (opened) => opened.send(packed));
    });
    await page.evaluateOnNewDocument(replayStandIn, path, bytesPerMs);
    const replay = () => page.evaluate(() => window.ksconvReplay);
    return {
        state: async () => ({reads: (await replay()).reads}),
        requests: async () => (await replay()).requests,
        mismatch: async () => (await replay()).mismatch,
        close: async () => {
            unroute();
            sockets.close();
        },
    };
}
