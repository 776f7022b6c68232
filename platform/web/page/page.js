// The page around the emulated PC: its screen, its keyboard, its diskette
// drives and the files it writes. Each run is a fresh instance of the module;
// the WebAssembly code is fetched and compiled once.
'use strict';

(() => {
    const screenElement = document.getElementById('screen');
    const cursorElement = document.getElementById('cursor');
    const statusElement = document.getElementById('status');
    const imagesInput = document.getElementById('images');
    const drivesList = document.getElementById('drives');
    const messageElement = document.getElementById('message');
    const resultsElement = document.getElementById('results');
    const formatsElement = document.getElementById('formats');
    const newRunButton = document.getElementById('new-run');

    const kDriveLetters = 'ABCDEFGHIJKLMNOP';
    // An image larger than this is refused by the PC itself; more is never copied in.
    const kMaxImageBytes = 16 * 1024 * 1024;

    // Keys that a PC keyboard gives as extended keys: character code 0.
    const kExtendedKeys = new Set([
        'ArrowUp', 'ArrowDown', 'ArrowLeft', 'ArrowRight', 'Home', 'End', 'PageUp', 'PageDown',
        'Insert', 'Delete', 'F1', 'F2', 'F3', 'F4', 'F5', 'F6', 'F7', 'F8', 'F9', 'F10', 'F11',
        'F12',
    ]);

    let compiledModule = null;   // the WebAssembly module, compiled once
    let images = [];             // [{name, bytes}] in drive order, A first
    let runNumber = 0;           // events of earlier runs are ignored
    let typeAhead = [];          // keys typed and not yet taken
    let keyWaiter = null;        // resolves the PC's wait for a key
    let objectUrls = [];
    const glyphCodes = new Map();  // code point of a glyph -> its code page 437 code

    function setStatus(text) {
        statusElement.textContent = text;
    }

    function showScreen(text, row, column) {
        screenElement.textContent = text;
        cursorElement.style.left = `calc(0.6em + ${column}ch)`;
        cursorElement.style.top = `calc(0.6em + ${row * 18}px)`;
    }

    // The character code a PC keyboard gives for a key, or null for none.
    function pcKeyCode(event) {
        if (event.metaKey) return null;
        const key = event.key;
        if (key === 'Escape') return 27;
        if (key === 'Enter') return 13;
        if (key === 'Backspace') return 8;
        if (key === 'Tab') return event.shiftKey ? 0 : 9;
        if (kExtendedKeys.has(key)) return 0;
        const altGraph = event.getModifierState && event.getModifierState('AltGraph');
        if (event.altKey && !altGraph) return key.length === 1 ? 0 : null;
        if (event.ctrlKey && !altGraph) {
            if (/^[a-zA-Z]$/.test(key)) return key.toUpperCase().charCodeAt(0) & 0x1f;
            const controls = {'[': 27, '\\': 28, ']': 29, '6': 30, '-': 31, ' ': 32};
            return key in controls ? controls[key] : null;
        }
        if ([...key].length !== 1) return null;
        const point = key.codePointAt(0);
        if (point < 128) return point;
        return glyphCodes.has(point) ? glyphCodes.get(point) : null;
    }

    function typeKey(code) {
        if (keyWaiter) {
            const resolve = keyWaiter;
            keyWaiter = null;
            resolve(code);
        } else {
            typeAhead.push(code);
        }
    }

    function nextKey(run) {
        if (run !== runNumber) return new Promise(() => {});
        if (typeAhead.length > 0) return Promise.resolve(typeAhead.shift());
        setStatus('Waiting for a key.');
        return new Promise((resolve) => {
            keyWaiter = (code) => {
                setStatus('Running.');
                resolve(code);
            };
        });
    }

    document.addEventListener('keydown', (event) => {
        const code = pcKeyCode(event);
        if (code === null) return;
        event.preventDefault();
        typeKey(code);
    }, true);

    function addResult(id, name, bytes, label, type) {
        const url = URL.createObjectURL(new Blob([bytes], {type}));
        objectUrls.push(url);
        const link = document.createElement('a');
        link.id = id;
        link.href = url;
        link.download = name;
        link.textContent = label;
        resultsElement.append(link);
    }

    function fileWritten(instance, dosName, path) {
        const bytes = instance.FS.readFile(path);
        const name = path.slice(path.lastIndexOf('/') + 1);
        addResult('download', name, bytes,
                  `Download ${name} (${bytes.length.toLocaleString('en')} bytes, ${dosName})`,
                  'application/octet-stream');
    }

    function runEnded(report) {
        addResult('report', 'ksconv-report.json', report, 'Download the run report (JSON)',
                  'application/json');
        setStatus('The run has ended. Press "New run" to convert again.');
        cursorElement.hidden = true;
    }

    // A name the in-memory folder can hold: no separators, not . or ..
    function safeName(name) {
        const cleaned = name.replace(/[/\0]/g, '_');
        return cleaned === '' || cleaned === '.' || cleaned === '..' ? 'image' : cleaned;
    }

    function mountImages(instance) {
        drivesList.replaceChildren();
        const refusals = [];
        instance.FS.mkdir('/drives');
        images.forEach((image, drive) => {
            const letter = kDriveLetters[drive];
            const folder = `/drives/${letter}`;
            const name = safeName(image.name);
            instance.FS.mkdir(folder);
            instance.FS.writeFile(`${folder}/${name}`, image.bytes);
            const refusal = instance.ccall('ksconv_mount', 'string',
                                           ['number', 'string', 'string'],
                                           [drive, folder, name]);
            instance.FS.unlink(`${folder}/${name}`);
            const item = document.createElement('li');
            item.dataset.drive = letter;
            item.textContent = refusal === '' ? `${letter}: ${image.name}`
                                              : `${letter}: empty (${image.name} refused)`;
            drivesList.append(item);
            if (refusal !== '') refusals.push(refusal);
        });
        if (images.length === 0) {
            const item = document.createElement('li');
            item.textContent = 'All drives are empty.';
            drivesList.append(item);
        }
        messageElement.textContent = refusals.join('\n');
        messageElement.hidden = refusals.length === 0;
    }

    function instantiateWasm(imports, done) {
        WebAssembly.instantiate(compiledModule, imports)
            .then((instance) => done(instance, compiledModule));
        return {};
    }

    async function startRun() {
        const run = ++runNumber;
        typeAhead = [];
        keyWaiter = null;
        objectUrls.forEach((url) => URL.revokeObjectURL(url));
        objectUrls = [];
        resultsElement.replaceChildren();
        cursorElement.hidden = false;
        showScreen('', 0, 0);
        setStatus('Starting the PC…');
        const instance = await createKsconv({
            instantiateWasm,
            ksconvNextKey: () => nextKey(run),
            ksconvShowScreen: (text, row, column) => {
                if (run === runNumber) showScreen(text, row, column);
            },
            ksconvFileWritten: (dosName, path) => {
                if (run === runNumber) fileWritten(instance, dosName, path);
            },
            ksconvRunEnded: (report) => {
                if (run === runNumber) runEnded(report);
            },
        });
        if (run !== runNumber) return;
        if (glyphCodes.size === 0) {
            for (let code = 1; code < 256; ++code) {
                glyphCodes.set(instance.ccall('ksconv_glyph', 'number', ['number'], [code]), code);
            }
            formatsElement.textContent =
                `Formats: ${instance.ccall('ksconv_formats', 'string', [], [])}.`;
        }
        mountImages(instance);
        setStatus('Running.');
        instance.ccall('ksconv_run', null, [], [], {async: true});
    }

    imagesInput.addEventListener('change', async () => {
        const files = [...imagesInput.files].slice(0, kDriveLetters.length);
        imagesInput.blur();
        images = await Promise.all(files.map(async (file) => ({
            name: file.name,
            bytes: new Uint8Array(await file.slice(0, kMaxImageBytes + 1).arrayBuffer()),
        })));
        startRun();
    });

    newRunButton.addEventListener('click', () => {
        newRunButton.blur();
        startRun();
    });

    WebAssembly.compileStreaming(fetch('ksconv.wasm'))
        .then((module) => {
            compiledModule = module;
            return startRun();
        })
        .catch((error) => setStatus(`The PC could not start: ${error}`));
})();
