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
    const instance = await createKsconv({
        instantiateWasm,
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
            const bytes = instance.FS.readFile(path);
            post('file', {dosName, path, bytes}, [bytes.buffer]);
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
    } else if (message.type === 'key') {
        typeKey(message.run, message.code);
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
