// The simulated Greaseweazle (tools/serve_greaseweazle) for the page: a
// navigator.serial stand-in injected into the page whose one port reaches the
// simulator through a binary WebSocket to the page's own server, handing the
// page what the device sends as Chromium's serial port does; and the same
// simulator behind a pseudo-terminal for ksconv itself.
import {spawn} from 'node:child_process';
import {createInterface} from 'node:readline';
import {WebSocketServer} from 'ws';

// The simulator as a child, asked one line at a time.
class Simulator {
    constructor(tool, args) {
        this.child = spawn(tool, args, {stdio: ['pipe', 'pipe', 'inherit']});
        this.waiting = [];
        this.first = new Promise((resolve) => this.waiting.push(resolve));
        createInterface({input: this.child.stdout}).on('line', (line) => {
            this.waiting.shift()?.(line);
        });
        this.ended = new Promise((resolve) => this.child.on('exit', resolve));
    }

    ask(line) {
        return new Promise((resolve) => {
            this.waiting.push(resolve);
            this.child.stdin.write(`${line}\n`);
        });
    }

    // The drive: {motor, selected, reads, unplugged, waiting}, `waiting` when
    // answers wait to be taken; `stopped` when its motor is off and no drive
    // is selected, or the device is gone.
    async state() {
        const [, motor, selected, reads, unplugged, waiting] = (await this.ask('S')).split(' ');
        const state = {motor: motor === '1', selected: selected === '1', reads: Number(reads),
                       unplugged: unplugged === '1', waiting: waiting === '1'};
        return {...state, stopped: state.unplugged || !(state.motor || state.selected)};
    }

    async close() {
        this.child.stdin.end();
        await this.ended;
    }
}

// The simulator behind a pseudo-terminal: {path, state(), close()}.
export async function ptyReader(tool, image, args) {
    const simulator = new Simulator(tool, [image, '--pty', ...args]);
    const path = await simulator.first;
    return {path, state: () => simulator.state(), close: () => simulator.close()};
}

// What goes over the socket, each message one binary frame: a letter, a
// little-endian 32-bit number, then bytes.
//   page -> test: B id (opening, rate)  the port opened at a rate, its
//                 (opening)th time;  W id (opening) bytes  bytes to the device;
//                 R opening (most)  a read waits for up to `most` bytes;
//                 C opening  the port closed
//   test -> page: A id (1 or 0)  B or W done, or the device gone;
//                 D opening bytes  what the device sent, for the read waiting
//                 on the port opened its (opening)th time;
//                 G opening  the device is gone
// As in Chromium, what the device sends waits outside the page until a read
// asks for it, and a read takes all that waits, up to what it asks for.
const kFrame = {answer: 0x41, open: 0x42, close: 0x43, data: 0x44, gone: 0x47, read: 0x52,
                write: 0x57};

// The stand-in, as the page sees it: navigator.serial with one Greaseweazle,
// reached at `address` (a path on the page's own server) in frames whose
// `letters` are kFrame's. As in Chromium,
// open() takes a bufferSize (255 when not given) and no read gives more.
function standIn(address, letters) {
    const kMaxBufferSize = 16 * 1024 * 1024;
    const lost = () => new DOMException('The device has been lost.', 'NetworkError');
    let socket = null;
    let ids = 0;
    const answers = new Map();  // id -> resolve(done)
    let port = null;

    const frame = (letter, number, bytes) => {
        const message = new Uint8Array(5 + (bytes?.length ?? 0));
        message[0] = letter;
        new DataView(message.buffer).setUint32(1, number, true);
        if (bytes) message.set(bytes, 5);
        return message;
    };
    const connect = () => {
        socket ??= new Promise((resolve, reject) => {
            const url = new URL(address, location.href);
            url.protocol = url.protocol === 'https:' ? 'wss:' : 'ws:';
            const opened = new WebSocket(url);
            opened.binaryType = 'arraybuffer';
            opened.onopen = () => resolve(opened);
            opened.onerror = () => reject(lost());
            opened.onmessage = ({data}) => {
                const view = new DataView(data);
                const number = view.getUint32(1, true);
                switch (view.getUint8(0)) {
                    case letters.answer: {
                        const resolveAnswer = answers.get(number);
                        answers.delete(number);
                        resolveAnswer?.(view.getUint8(5) === 1);
                        break;
                    }
                    case letters.data:
                        port.received(number, new Uint8Array(data, 5));
                        break;
                    case letters.gone:
                        port.gone(number);
                        break;
                }
            };
        });
        return socket;
    };
    // Sends a request; true when it was done.
    const ask = async (letter, number, bytes) => {
        const open = await connect();
        const id = ++ids;
        const done = new Promise((resolve) => answers.set(id, resolve));
        const body = frame(letter, id, new Uint8Array(4 + (bytes?.length ?? 0)));
        new DataView(body.buffer).setUint32(5, number, true);
        if (bytes) body.set(bytes, 9);
        open.send(body);
        return done;
    };

    class SimulatedPort extends EventTarget {
        constructor() {
            super();
            this.readable = null;
            this.writable = null;
            this.opening = 0;
            this.pieces = [];     // what came and was not read yet
            this.isGone = false;  // the device is gone
            this.wake = null;     // a read waiting for it
        }

        getInfo() {
            return {usbVendorId: 0x1209, usbProductId: 0x4d69};
        }

        received(opening, bytes) {
            if (opening !== this.opening || !this.readable) return;
            this.pieces.push(bytes);
            this.wake?.();
        }

        gone(opening) {
            if (opening !== this.opening || !this.readable) return;
            this.isGone = true;
            this.wake?.();
        }

        // At most `most` bytes of what came, in a buffer of their own.
        take(most) {
            let size = 0;
            for (const piece of this.pieces) {
                size += piece.length;
                if (size >= most) break;
            }
            const chunk = new Uint8Array(Math.min(size, most));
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
            return chunk;
        }

        async open(options) {
            const baudRate = options?.baudRate;
            const bufferSize = options?.bufferSize ?? 255;
            if (!(baudRate > 0)) throw new TypeError('A baud rate is required.');
            if (!(bufferSize > 0) || bufferSize > kMaxBufferSize) {
                throw new TypeError(`Requested buffer size (${bufferSize} bytes) is out of range.`);
            }
            if (this.readable) throw new DOMException('The port is already open.', 'InvalidStateError');
            window.ksconvPortOpenings = [...(window.ksconvPortOpenings ?? []), {baudRate, bufferSize}];
            const opening = ++this.opening;
            this.pieces = [];
            this.isGone = false;
            if (!(await ask(letters.open, opening, new Uint8Array(new Uint32Array([baudRate]).buffer)))) {
                throw lost();
            }
            const port = this;
            const current = () => opening === port.opening;
            this.readable = new ReadableStream({
                async pull(controller) {
                    if (port.pieces.length === 0 && !port.isGone) {
                        connect().then((open) => open.send(
                            frame(letters.read, opening, new Uint8Array(
                                new Uint32Array([bufferSize]).buffer))));
                    }
                    while (current() && port.pieces.length === 0 && !port.isGone) {
                        await new Promise((resolve) => {
                            port.wake = resolve;
                        });
                        port.wake = null;
                    }
                    if (!current()) return;
                    if (port.pieces.length > 0) {
                        controller.enqueue(port.take(bufferSize));
                    } else {
                        port.readable = null;
                        port.writable = null;
                        controller.error(lost());
                    }
                },
                cancel() {
                    port.pieces = [];
                    port.wake?.();
                },
            }, {highWaterMark: 0});
            this.writable = new WritableStream({
                async write(chunk) {
                    if (!current() || !(await ask(letters.write, opening, chunk))) throw lost();
                },
            });
        }

        async close() {
            if (this.readable?.locked || this.writable?.locked) {
                throw new DOMException('The port is locked.', 'InvalidStateError');
            }
            const opening = this.opening++;
            this.readable = null;
            this.writable = null;
            this.pieces = [];
            this.wake?.();
            (await connect()).send(frame(letters.close, opening));
        }
    }

    port = new SimulatedPort();
    // How many openings and writes of the page's wait for the device's answer.
    Object.defineProperty(window, 'ksconvUnansweredRequests', {get: () => answers.size});
    const serial = new EventTarget();
    serial.requestPort = async (options) => {
        window.ksconvPortRequests = [...(window.ksconvPortRequests ?? []), options];
        return port;
    };
    serial.getPorts = async () => [];
    Object.defineProperty(Navigator.prototype, 'serial', {get: () => serial, configurable: true});
}

let readers = 0;

// The stand-in injected into `page` (a puppeteer page, before it loads, to be
// opened on `server`, a static_server.mjs), bridged to a simulator of its own:
// {state(), requests(), hold(on), holdFromRead(), close()}. With `bytesPerMs`
// the device's answers come no faster, as a drive's flux would; without, as
// fast as the simulator gives them. `transcript`, when given, hears what passes in order:
// {open: rate}, {write: bytes} from the page and {data: bytes} from the device.
export async function pageReader(page, server, tool, image, args,
                                 {bytesPerMs = 0, transcript = null} = {}) {
    const simulator = new Simulator(tool, [image, ...args]);
    await simulator.first;
    const path = `/simulated-reader-${++readers}`;
    const sockets = new WebSocketServer({noServer: true});
    let requests = 0;
    let held = false;
    let holdAtRead = false;  // held from when the device has been asked to read flux
    let opening = 0;      // the page's port is open its (opening)th time; 0 when closed
    let gone = false;
    let pumping = false;
    let nudge = null;     // wakes the pump
    let socket = null;

    const send = (letter, number, bytes) => {
        if (letter === kFrame.data) transcript?.push({data: Buffer.from(bytes)});
        const message = Buffer.alloc(5 + (bytes?.length ?? 0));
        message[0] = letter;
        message.writeUInt32LE(number, 1);
        bytes?.copy(message, 5);
        socket?.send(message, {binary: true});
    };
    const wake = () => {
        nudge?.();
        nudge = null;
    };
    // What the device sends goes to a read of the page's waiting on the port
    // while it is open and the line not held. The simulator answers at once:
    // it is asked again when the page writes, and now and then meanwhile.
    // Unpaced, a read takes what the simulator has; paced, what would have
    // come by now since the answer began, the first USB packet at once.
    let wanted = 0;        // the bytes a read of the page's waits for; 0 when none waits
    let dry = false;       // the simulator had no more to send since the last write
    let backlog = Buffer.alloc(0);  // paced: taken from the simulator, not read yet
    let backlogOpening = 0;
    let began = 0;         // paced: when the answer in the backlog began
    let given = 0;         // paced: its bytes read since
    const kPacketBytes = 64;
    const idle = (ms) => new Promise((resolve) => {
        nudge = resolve;
        setTimeout(wake, ms);
    });
    const pump = async () => {
        if (pumping) return;
        pumping = true;
        while (opening !== 0 && socket && !gone) {
            if (!held && holdAtRead && wanted !== 0 && (await simulator.state()).reads > 0) {
                held = true;
            }
            if (held || wanted === 0) {
                await idle(1000);
                continue;
            }
            const from = opening;
            if (backlogOpening !== from) {
                backlog = Buffer.alloc(0);
                backlogOpening = from;
            }
            if (!dry && (!bytesPerMs || backlog.length < 65536)) {
                const most = bytesPerMs ? 65536 : wanted;
                const answer = await simulator.ask(`R ${most}`);
                if (answer === 'GONE') {
                    gone = true;
                    send(kFrame.gone, from);
                    break;
                }
                const bytes = Buffer.from(answer.slice(2), 'hex');
                dry = bytes.length < most;
                if (from !== opening || bytes.length === 0) continue;
                if (!bytesPerMs) {
                    send(kFrame.data, from, bytes);
                    wanted = 0;
                    continue;
                }
                if (backlog.length === 0) {
                    began = performance.now();
                    given = 0;
                }
                backlog = Buffer.concat([backlog, bytes]);
            }
            if (backlog.length === 0) {
                await idle(10);
                continue;
            }
            const due = Math.min(backlog.length, wanted, Math.floor(
                (performance.now() - began) * bytesPerMs) + kPacketBytes - given);
            if (due <= 0) {
                await new Promise((resolve) => setTimeout(resolve, 1));
                continue;
            }
            send(kFrame.data, from, backlog.subarray(0, due));
            backlog = backlog.subarray(due);
            given += due;
            wanted = 0;
        }
        pumping = false;
    };
    const request = async (message) => {
        const letter = message[0];
        const number = message.readUInt32LE(1);
        ++requests;
        if (letter === kFrame.close) {
            if (number === opening) {
                opening = 0;
                wanted = 0;
            }
            return;
        }
        const argument = message.readUInt32LE(5);
        if (letter === kFrame.read) {
            if (number === opening) wanted = argument;
            wake();
            pump();
            return;
        }
        const bytes = message.subarray(9);
        let answer;
        if (letter === kFrame.open) {
            transcript?.push({open: bytes.readUInt32LE(0)});
            opening = argument;
            wanted = 0;
            answer = await simulator.ask(`B ${bytes.readUInt32LE(0)}`);
        } else if (letter === kFrame.write) {
            transcript?.push({write: Buffer.from(bytes)});
            answer = await simulator.ask(`W ${bytes.toString('hex')}`);
        }
        dry = false;
        send(kFrame.answer, number, Buffer.from([answer === 'OK' ? 1 : 0]));
        wake();
        pump();
    };
    const unroute = server.route(path, (upgrade, stream, head) => {
        sockets.handleUpgrade(upgrade, stream, head, (opened) => {
            socket = opened;
            opened.on('message', (data) => request(data));
            opened.on('close', () => {
                if (socket === opened) socket = null;
                wake();
            });
        });
    });
    await page.evaluateOnNewDocument(standIn, path, kFrame);
    return {
        state: () => simulator.state(),
        // How many requests the page made of the port so far.
        requests: () => requests,
        // Holds back (or lets go) what the device sends: the device seems slow.
        hold: (on) => {
            held = on;
            holdAtRead = false;
            wake();
        },
        // Holds back what the device sends from when it has been asked to
        // read flux: a read begun, and nothing more of it for the page.
        holdFromRead: () => {
            holdAtRead = true;
            wake();
        },
        close: async () => {
            unroute();
            for (const client of sockets.clients) client.terminate();
            sockets.close();
            socket = null;
            wake();
            await simulator.close();
        },
    };
}
