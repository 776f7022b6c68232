// The simulated Greaseweazle (tools/serve_greaseweazle) for the page: a
// navigator.serial stand-in injected into the page whose one port passes
// every byte, line rate and read to the simulator through the driver; and the
// same simulator behind a pseudo-terminal for ksconv itself.
import {spawn} from 'node:child_process';
import {createInterface} from 'node:readline';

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

    // The drive: {motor, selected, reads, unplugged}; `stopped` when its motor
    // is off and no drive is selected, or the device is gone.
    async state() {
        const [, motor, selected, reads, unplugged] = (await this.ask('S')).split(' ');
        const state = {motor: motor === '1', selected: selected === '1', reads: Number(reads),
                       unplugged: unplugged === '1'};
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

// The stand-in, as the page sees it: navigator.serial with one Greaseweazle,
// whose every request is the page's binding `ksconvSimulatedLine(request)`.
function standIn() {
    const line = (request) => window.ksconvSimulatedLine(request);
    const hex = (bytes) => Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
    const bytesOf = (base64) => {
        const text = atob(base64);
        const bytes = new Uint8Array(text.length);
        for (let i = 0; i < text.length; ++i) bytes[i] = text.charCodeAt(i);
        return bytes;
    };
    const lost = () => new DOMException('The device has been lost.', 'NetworkError');

    class SimulatedPort extends EventTarget {
        constructor() {
            super();
            this.readable = null;
            this.writable = null;
            this.generation = 0;
        }

        getInfo() {
            return {usbVendorId: 0x1209, usbProductId: 0x4d69};
        }

        async open({baudRate}) {
            if (this.readable) throw new DOMException('The port is already open.', 'InvalidStateError');
            if (await line(`B ${baudRate}`) !== 'OK') throw lost();
            const port = this;
            const generation = ++this.generation;
            this.readable = new ReadableStream({
                async pull(controller) {
                    while (generation === port.generation) {
                        const answer = await line('R 65536');
                        if (answer === 'GONE') {
                            port.readable = null;
                            port.writable = null;
                            controller.error(lost());
                            return;
                        }
                        if (answer.length > 2) {
                            controller.enqueue(bytesOf(answer.slice(2)));
                            return;
                        }
                        await new Promise((resolve) => setTimeout(resolve, 2));
                    }
                },
            });
            this.writable = new WritableStream({
                async write(chunk) {
                    if (generation !== port.generation || await line(`W ${hex(chunk)}`) !== 'OK') {
                        throw lost();
                    }
                },
            });
        }

        async close() {
            if (this.readable?.locked || this.writable?.locked) {
                throw new DOMException('The port is locked.', 'InvalidStateError');
            }
            ++this.generation;
            this.readable = null;
            this.writable = null;
        }
    }

    const port = new SimulatedPort();
    const serial = new EventTarget();
    serial.requestPort = async (options) => {
        window.ksconvPortRequests = [...(window.ksconvPortRequests ?? []), options];
        return port;
    };
    serial.getPorts = async () => [];
    Object.defineProperty(Navigator.prototype, 'serial', {get: () => serial, configurable: true});
}

// The stand-in injected into `page` (a puppeteer page, before it loads),
// bridged to a simulator of its own: {state(), requests(), close()}.
export async function pageReader(page, tool, image, args) {
    const simulator = new Simulator(tool, [image, ...args]);
    await simulator.first;
    let requests = 0;
    let held = false;
    await page.exposeFunction('ksconvSimulatedLine', (request) => {
        ++requests;
        // A held line delivers nothing: the device seems slow.
        if (held && request.startsWith('R ')) return 'D ';
        // What the device sent goes to the page as base64, the quicker to decode.
        return simulator.ask(request).then((answer) => (answer.startsWith('D ')
            ? `D ${Buffer.from(answer.slice(2), 'hex').toString('base64')}` : answer));
    });
    await page.evaluateOnNewDocument(standIn);
    return {
        state: () => simulator.state(),
        // How many requests the page made of the port so far.
        requests: () => requests,
        // Holds back (or lets go) what the device sends.
        hold: (on) => {
            held = on;
        },
        close: () => simulator.close(),
    };
}
