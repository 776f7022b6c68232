// The emulated PC's thread: a Web Worker that mounts the images and runs the
// converter, so that neither holds the page up. The page sends it images and
// keys; it sends back the screen, the files written and the run's report.
// Each run is a fresh instance of the module; the WebAssembly code is fetched
// and compiled once.
'use strict';

importScripts('ksconv.js');

let compiledModule = null;
let runNumber = 0;      // messages of earlier runs are ignored
let typeAhead = [];     // keys typed and not yet taken
let keyWaiter = null;   // resolves the PC's wait for a key

function post(type, fields, transfer = []) {
    postMessage({type, run: runNumber, ...fields}, transfer);
}

function nextKey(run) {
    if (run !== runNumber) return new Promise(() => {});
    if (typeAhead.length > 0) return Promise.resolve(typeAhead.shift());
    post('waiting', {});
    return new Promise((resolve) => {
        keyWaiter = resolve;
    });
}

function typeKey(run, code) {
    if (run !== runNumber) return;
    if (keyWaiter) {
        const resolve = keyWaiter;
        keyWaiter = null;
        post('running', {});
        resolve(code);
    } else {
        typeAhead.push(code);
    }
}

// The flux reader's port, held by the page (serial_proxy.js): what it has
// read and not yet taken, and the requests awaiting its answer.
const serial = {
    input: [],          // pieces read, oldest first
    queued: 0,          // the bytes they hold
    lost: false,
    waiter: null,       // wakes a read waiting for bytes
    requests: new Map(),  // id -> resolve
    nextId: 0,
    cancelled: false,   // the user pressed Cancel
};

function resetSerial() {
    serial.input = [];
    serial.queued = 0;
    serial.lost = false;
    serial.waiter?.();
    serial.waiter = null;
    for (const resolve of serial.requests.values()) resolve(-2);
    serial.requests.clear();
    serial.cancelled = false;
}

// A request to the page, answered with a number; `timeoutMs` turns a late
// answer into -1 (timed out).
function askPage(run, op, fields, timeoutMs) {
    if (run !== runNumber || serial.lost) return Promise.resolve(-2);
    const id = ++serial.nextId;
    return new Promise((resolve) => {
        const timer = setTimeout(() => {
            serial.requests.delete(id);
            resolve(-1);
        }, timeoutMs);
        serial.requests.set(id, (result) => {
            clearTimeout(timer);
            resolve(result);
        });
        post('serial', {id, op, ...fields});
    });
}

// What the module's transport (web_serial.cpp) calls.
function serialFor(run) {
    return {
        write: (bytes, timeoutMs) => askPage(run, 'write', {bytes}, timeoutMs),
        // Line rates are set by closing and opening the port: a few seconds at most.
        setBaud: (baud) => askPage(run, 'baud', {baud}, 5000)
                               .then((result) => (result === -1 ? -2 : result)),
        discard: () => {
            serial.input = [];
            serial.queued = 0;
        },
        // Up to `most` bytes of what has come, as the pieces that hold them,
        // taken from the line; 0 when none came, -2 when the port is gone.
        take(most) {
            if (serial.queued === 0) return serial.lost || run !== runNumber ? -2 : 0;
            const pieces = [];
            let left = most;
            while (left > 0 && serial.input.length > 0) {
                const first = serial.input[0];
                if (first.length <= left) {
                    serial.input.shift();
                    pieces.push(first);
                    left -= first.length;
                } else {
                    serial.input[0] = first.subarray(left);
                    pieces.push(first.subarray(0, left));
                    left = 0;
                }
            }
            serial.queued -= most - left;
            return pieces;
        },
        // Waits up to `timeoutMs` for bytes: 1 when some came, 0 when none,
        // -2 when the port is gone.
        async wait(timeoutMs) {
            if (serial.queued === 0 && !serial.lost && run === runNumber) {
                await new Promise((resolve) => {
                    const timer = setTimeout(resolve, timeoutMs);
                    serial.waiter = () => {
                        clearTimeout(timer);
                        resolve();
                    };
                });
                serial.waiter = null;
            }
            if (serial.queued > 0) return 1;
            return serial.lost || run !== runNumber ? -2 : 0;
        },
    };
}

function serialMessage(message) {
    if (message.run !== runNumber) return;
    if (message.type === 'serial-data') {
        serial.input.push(message.bytes);
        serial.queued += message.bytes.length;
    } else if (message.type === 'serial-lost') {
        serial.lost = true;
    } else if (message.type === 'serial-answer') {
        const resolve = serial.requests.get(message.id);
        serial.requests.delete(message.id);
        resolve?.(message.result);
        return;
    } else if (message.type === 'cancel') {
        serial.cancelled = true;
        return;
    }
    serial.waiter?.();
}

function downloadable(bytes) {
    return new Blob([bytes], {type: 'application/octet-stream'});
}

function instantiateWasm(imports, done) {
    WebAssembly.instantiate(compiledModule, imports)
        .then((instance) => done(instance, compiledModule));
    return {};
}

// Writes each drive's files into a folder of its own and mounts the drive from
// there (the files stay: a flux image is read a track at a time); tells the
// page what each drive holds or why it stays empty, and that nothing runs
// when every image was refused.
async function mountDrives(instance, run, drives) {
    const FS = instance.FS;
    FS.mkdir('/drives');
    const listed = [];
    for (const drive of drives) {
        if (drive.device !== undefined) {
            post('mounting', {letter: drive.letter, label: drive.label});
            const refusal = await instance.ccall('ksconv_mount_device', 'string',
                                                 ['number', 'string'],
                                                 [drive.index, drive.device], {async: true});
            if (run !== runNumber) return false;
            listed.push({letter: drive.letter, label: drive.label, refusal});
            continue;
        }
        const folder = `/drives/${drive.letter}`;
        FS.mkdir(folder);
        for (const file of drive.files) FS.writeFile(`${folder}/${file.name}`, file.bytes);
        drive.files = null;
        post('mounting', {letter: drive.letter, label: drive.label});
        const refusal = await instance.ccall('ksconv_mount', 'string',
                                             ['number', 'string', 'string'],
                                             [drive.index, folder, drive.mountName], {async: true});
        if (run !== runNumber) return false;
        listed.push({letter: drive.letter, label: drive.label, refusal});
    }
    post('mounted', {drives: listed});
    // As on the command line, a run needs a drive that holds an image.
    const refused = listed.find((drive) => drive.refusal !== '');
    if (refused && listed.every((drive) => drive.refusal !== '')) {
        const text = instance.ccall('ksconv_not_run', 'string', ['string'], [refused.refusal]);
        const space = text.indexOf(' ');
        post('refused', {outcome: {status: Number(text.slice(0, space)),
                                   summary: text.slice(space + 1)}});
        return false;
    }
    return true;
}

async function startRun(run, drives) {
    runNumber = run;
    typeAhead = [];
    keyWaiter = null;
    resetSerial();
    const instance = await createKsconv({
        instantiateWasm,
        ksconvSerial: serialFor(run),
        // A capture's end (null) changes nothing on the page: the next
        // capture's note or the run's end does.
        ksconvCapture: (note) => {
            if (run === runNumber && note !== null) post('capture', {note});
        },
        ksconvReadCancelled: () => run === runNumber && serial.cancelled,
        // Files go to the page as blobs, made here: a flux read of many
        // megabytes would hold the page up while it was copied into one.
        // The flux read comes as a view of the module's memory, made into
        // its blob (a copy) at once.
        ksconvFluxCaptured: (bytes) => {
            if (run === runNumber) post('flux', {blob: downloadable(bytes)});
        },
        ksconvNextKey: () => nextKey(run),
        ksconvShowScreen: (text, row, column) => {
            if (run === runNumber) post('screen', {text, row, column});
        },
        ksconvKeyWanted: (printed, keyNames) => {
            if (run !== runNumber) return;
            post('key-wanted', {printed, keyNames: keyNames.split('\n').filter((n) => n !== '')});
        },
        ksconvFileWritten: (dosName, path) => {
            if (run !== runNumber) return;
            post('file', {dosName, path, blob: downloadable(instance.FS.readFile(path))});
        },
        ksconvRunEnded: (report) => {
            if (run === runNumber) post('ended', {report});
        },
    });
    if (run !== runNumber || !(await mountDrives(instance, run, drives))) return;
    post('running', {});
    instance.ccall('ksconv_run', null, [], [], {async: true});
}

// An instance that runs nothing: it answers the page's questions.
let describing = null;
let describer = new Promise((resolve) => {
    describing = resolve;
});

// What the page needs once: the glyphs of the PC's character codes, the
// formats the drives read and the largest file they take.
async function describe() {
    const instance = await createKsconv({instantiateWasm});
    describing(instance);
    const glyphs = [];
    for (let code = 0; code < 256; ++code) {
        glyphs.push(instance.ccall('ksconv_glyph', 'number', ['number'], [code]));
    }
    postMessage({type: 'ready', glyphs,
                 formats: instance.ccall('ksconv_formats', 'string', [], []),
                 largestImage: instance.ccall('ksconv_largest_image', 'number', [], [])});
}

onmessage = (event) => {
    const message = event.data;
    if (message.type === 'start') {
        startRun(message.run, message.drives)
            .catch((error) => post('failed', {message: String(error)}));
    } else if (message.type.startsWith('serial-') || message.type === 'cancel') {
        serialMessage(message);
    } else if (message.type === 'key') {
        typeKey(message.run, message.code);
    } else if (message.type === 'blob') {
        // A download the page made (the report), as a Blob made here.
        postMessage({type: 'blob', request: message.request,
                     blob: new Blob([message.text], {type: message.blobType})});
    } else if (message.type === 'stream-sets') {
        // The KryoFlux set of each file name, by the module's own rule.
        describer.then((instance) => postMessage({
            type: 'stream-sets', request: message.request,
            sets: message.names.map(
                (name) => instance.ccall('ksconv_stream_set', 'string', ['string'], [name])),
        }));
    }
};

WebAssembly.compileStreaming(fetch('ksconv.wasm'))
    .then((module) => {
        compiledModule = module;
        return describe();
    })
    .catch((error) => postMessage({type: 'failed', message: String(error)}));
