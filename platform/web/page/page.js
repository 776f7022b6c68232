// The page around the emulated PC: the images chosen or dropped, the PC's
// screen and keyboard, the outcome of each run and the files it wrote. The PC
// itself runs in a worker (pc_worker.js).
'use strict';

(() => {
    const $ = (id) => document.getElementById(id);
    const screenElement = $('screen');
    const statusElement = $('status');
    const promptElement = $('prompt');
    const fullScreenButton = $('full-screen');
    const imagesInput = $('images');
    const drivesList = $('drives');
    const emptyNote = $('no-image');
    const messageElement = $('message');
    const summaryElement = $('summary');
    const resultsElement = $('results');
    const formatsElement = $('formats');
    const newRunButton = $('new-run');

    const kDriveLetters = 'ABCDEFGHIJKLMNOP';
    // The largest file any drive reads (a flux image), as the PC says when
    // ready: one byte more is read in, so that the PC refuses the rest itself.
    let maxFileBytes = 0;
    // Narrower than this, the screen's lines wrap at a size that reads well,
    // unless the full 80-column screen is asked for (page.css says the same).
    const narrowScreen = matchMedia('(max-width: 640px)');

    // The keys other than characters that the PC's dialogue answers or edits with.
    const kDialogueKeys = {Escape: 27, Enter: 13, Backspace: 8};

    const worker = new Worker('pc_worker.js');
    let ready = false;
    let drives = [];            // [{letter, label, mountName, files: [File]}], A first
    let leftOut = [];           // names of files given beyond drive P
    let runNumber = 0;
    let running = false;        // a run is under way and takes keys
    let objectUrls = [];
    let written = null;         // {path, name} of the scenery file of this run
    const glyphCodes = new Map();  // code point of a glyph -> its code page 437 code
    let workerRequests = 0;     // questions put to the worker (set names, blobs)
    const workerAnswers = new Map();  // request -> its resolve

    function setStatus(text) {
        statusElement.textContent = text;
    }

    // The screen's text, the glyph under the cursor in an element of its own
    // (the cursor); where the lines wrap, the cursor's line is scrolled into view.
    function showScreen(text, row, column) {
        const lines = text.split('\n');
        if (row >= lines.length) {
            screenElement.textContent = text;
            return;
        }
        const line = [...lines[row]];
        const cursor = document.createElement('span');
        cursor.id = 'cursor';
        cursor.textContent = line.slice(column, column + 1).join('');
        screenElement.replaceChildren(
            [...lines.slice(0, row), line.slice(0, column).join('')].join('\n'), cursor,
            [line.slice(column + 1).join(''), ...lines.slice(row + 1)].join('\n'));
        showCursorLine();
    }

    // The cursor blinks once a second, as a PC's does: a class turned on and
    // off twice a second, where a CSS animation would have the browser work
    // out the page's style every frame, some 4 % of a core while it waits.
    // A cursor new on the screen starts shown. The flux reader's progress
    // line changes by the same clock, in the same frame.
    setInterval(() => {
        if (!screenElement.classList.contains('ended')) $('cursor')?.classList.toggle('off');
        fluxReader.tick();
    }, 500);

    function showCursorLine() {
        const cursor = $('cursor');
        if (!cursor) return;
        const below = cursor.offsetTop + 2 * cursor.offsetHeight - screenElement.clientHeight;
        screenElement.scrollTop = Math.max(0, below);
    }

    // The character code of a key the PC's dialogue can use, or null for a
    // key that stays the browser's: function keys, Ctrl, Alt and the like.
    function pcKeyCode(event) {
        const key = event.key;
        const altGraph = event.getModifierState && event.getModifierState('AltGraph');
        if (event.metaKey || ((event.ctrlKey || event.altKey) && !altGraph)) return null;
        if (key in kDialogueKeys) return kDialogueKeys[key];
        if ([...key].length !== 1) return null;
        const point = key.codePointAt(0);
        if (point < 128) return point;
        return glyphCodes.has(point) ? glyphCodes.get(point) : null;
    }

    function typeKey(code) {
        worker.postMessage({type: 'key', run: runNumber, code});
    }

    // The screen takes a key only while a run is under way; the rest of the
    // time every key is the browser's.
    screenElement.addEventListener('keydown', (event) => {
        if (!running) return;
        const code = pcKeyCode(event);
        if (code === null) return;
        event.preventDefault();
        typeKey(code);
    });

    // The on-screen keys: each names its key as a keyboard would. A press
    // leaves the focus on the screen, so that the keyboard types on the PC
    // again and Enter never presses the key a second time.
    const keyButtons = [...document.querySelectorAll('#keys button[data-key]')];
    for (const button of keyButtons) {
        button.addEventListener('mousedown', (event) => event.preventDefault());
        button.addEventListener('click', () => {
            const key = button.dataset.key;
            typeKey(key === 'Escape' ? 27 : key.charCodeAt(0));
            screenElement.focus();
        });
    }

    // The flux reader (flux_reader.js), which starts runs of its own.
    const fluxReader = ksconvFluxReader({
        worker,
        addResult: (...fields) => addResult(...fields),
        // The run's number; null while the PC is not ready to run.
        useDevice(choice, label) {
            if (!ready) return null;
            drives = [{letter: 'A', label, device: choice, files: []}];
            leftOut = [];
            startRun();
            screenElement.focus();
            return runNumber;
        },
    });

    function setRunning(on) {
        running = on;
        for (const button of keyButtons) button.disabled = !on;
        if (!on) nameKeys([]);
    }

    // Names each on-screen key by what it answers at the prompt shown
    // ("a: drive A"), or by its key alone when that is not known.
    function nameKeys(names) {
        keyButtons.forEach((button, i) => {
            if (names.length === keyButtons.length) {
                button.setAttribute('aria-label', names[i]);
                button.title = names[i];
            } else {
                button.removeAttribute('aria-label');
                button.removeAttribute('title');
            }
        });
    }

    // Says what the PC showed since the last key, through the polite live
    // region: a new element in it each time, so that each is announced.
    function announce(printed) {
        const words = printed.split('\n').map((line) => line.replace(/\s+/g, ' ').trim())
                          .filter((line) => line !== '').join(' ');
        if (words === '') return;
        const said = document.createElement('span');
        said.textContent = words;
        promptElement.replaceChildren(said);
    }

    // `label(size)` gives the link's text from the file's size, its digits
    // grouped by commas ("1,234,567 bytes"). (The browser's own number
    // formatting would first load its locale data: a long task of its own.)
    function addResult(id, name, blob, label) {
        const size = String(blob.size).replace(/\B(?=(\d{3})+(?!\d))/g, ',');
        const url = URL.createObjectURL(blob);
        objectUrls.push(url);
        const item = document.createElement('p');
        const link = document.createElement('a');
        link.id = id;
        link.href = url;
        link.download = name;
        link.textContent = label(size);
        item.append(link);
        resultsElement.append(item);
    }

    // "/dos/C/SCENERY.A" (where the PC's DOS drive C keeps it) as a user
    // names it, "C:SCENERY.A", and the file's own name.
    function dosFile(path) {
        const parts = /^\/dos\/([A-Z])\/([^/]*)$/.exec(path);
        return parts ? {path: `${parts[1]}:${parts[2]}`, name: parts[2]}
                     : {path, name: path.slice(path.lastIndexOf('/') + 1)};
    }

    function fileWritten(path, blob) {
        written = dosFile(path);
        addResult('download', written.name, blob,
                  (size) => `Download ${written.name} (${size} bytes)`);
    }

    // The report as the user knows the files: paths on the PC's DOS drives.
    function userReport(text) {
        const report = JSON.parse(text);
        if (report.file && typeof report.file.path === 'string') {
            report.file.path = dosFile(report.file.path).path;
        }
        report.summary = report.summary.replace(/\/dos\/([A-Z])\//g, '$1:');
        return report;
    }

    // What the report says of zero-filled blocks: how many of how many, from
    // which block on, and after which failed read; null when there are none.
    function zeroBlocks(report) {
        const blocks = report.blocks;
        if (!blocks || !(blocks.zeroFilled > 0)) return null;
        const cause = / zero bytes( after [^;]*)/.exec(report.summary);
        return ` ${blocks.zeroFilled} of ${blocks.inFile} blocks are zero bytes, from block ` +
               `${blocks.read} on${cause ? `,${cause[1]}` : ''}.` +
               (blocks.zeroFilled >= blocks.inFile
                    ? ' Nothing was read from the disk: this file holds no scenery.' : '');
    }

    // A Blob of `text`, made by the worker: made here, it would hold the page
    // up while the browser still takes in the flux read's blob, which the
    // worker made just before.
    function blobOf(text, type) {
        return askWorker('blob', {text, blobType: type}).then((answer) => answer.blob);
    }

    function runEnded(text) {
        const run = runNumber;
        const report = userReport(text);
        blobOf(`${JSON.stringify(report, null, 2)}\n`, 'application/json').then((blob) => {
            if (run === runNumber) showEnd(report, blob);
        });
    }

    // The run's summary, any zero blocks, and the report offered last.
    function showEnd(report, reportBlob) {
        setRunning(false);
        summaryElement.className = report.exitStatus === 0 ? 'good' : 'bad';
        summaryElement.textContent = `ksconv: ${report.summary}`;
        const zeros = zeroBlocks(report);
        const link = $('download');
        if (link && zeros !== null) {
            const mark = document.createElement('strong');
            mark.id = 'zero-blocks';
            mark.textContent = zeros;
            link.after(mark);
        }
        const reportName = written ? `${written.name}.json` : 'ksconv-report.json';
        addResult('report', reportName, reportBlob, () => `Download the run report (${reportName})`);
        setStatus('The run has ended. Press "New run" to convert again.');
        screenElement.classList.add('ended');
        summaryElement.scrollIntoView({block: 'nearest'});
    }

    // The page has no command-line options: advice naming one is left out.
    function pageWords(text) {
        return text.replace(/ \(--[a-z-]+ [^)]*\)/g, '');
    }

    function listDrives(listed) {
        drivesList.replaceChildren();
        const refusals = [];
        for (const drive of listed) {
            const item = document.createElement('li');
            item.dataset.drive = drive.letter;
            item.textContent = drive.refusal === ''
                ? `${drive.letter}: ${drive.label}`
                : `${drive.letter}: empty (${drive.label} refused)`;
            drivesList.append(item);
            if (drive.refusal !== '') refusals.push(pageWords(drive.refusal));
        }
        if (leftOut.length > 0) {
            refusals.push(`${leftOut.join(', ')}: left out, as there is no diskette drive ` +
                          'beyond P');
        }
        emptyNote.hidden = listed.some((drive) => drive.refusal === '');
        messageElement.textContent = refusals.join('\n');
        messageElement.hidden = refusals.length === 0;
    }

    // The files read in, for the worker: each drive's bytes as transferable buffers.
    async function readDrives() {
        return Promise.all(drives.map(async (drive, index) => ({
            index,
            letter: drive.letter,
            label: drive.label,
            mountName: drive.mountName,
            device: drive.device,
            files: await Promise.all(drive.files.map(async (file) => ({
                name: file.name,
                bytes: new Uint8Array(await file.slice(0, maxFileBytes + 1).arrayBuffer()),
            }))),
        })));
    }

    // Nothing ran: no diskette drive holds an image, as the command line
    // refuses a run; `outcome` is its status and summary, or null when no
    // image was given at all.
    function nothingRan(outcome) {
        setRunning(false);
        screenElement.classList.add('ended');
        if (outcome === null) {
            setStatus('Choose a disk image: the PC starts once a diskette drive holds one.');
            return;
        }
        const summary = pageWords(outcome.summary);
        summaryElement.className = 'bad';
        summaryElement.textContent = `ksconv: ${summary}`;
        // The one refusal is the summary: it is not said twice.
        if (messageElement.textContent === summary) messageElement.hidden = true;
        summaryElement.scrollIntoView({block: 'nearest'});
        setStatus(`Nothing ran (exit status ${outcome.status}) and no file was written: ` +
                  'choose a disk image the PC can read.');
    }

    async function startRun() {
        if (!ready) return;
        const run = ++runNumber;
        const readerReleased = fluxReader.beforeRun();
        setRunning(false);
        objectUrls.forEach((url) => URL.revokeObjectURL(url));
        objectUrls = [];
        written = null;
        resultsElement.replaceChildren();
        // The summary stays in place, empty, so that its filling is announced.
        summaryElement.textContent = '';
        summaryElement.className = '';
        promptElement.replaceChildren();
        screenElement.classList.remove('ended');
        showScreen('', 0, 0);
        if (drives.length === 0) {
            emptyNote.hidden = false;
            nothingRan(null);
            return;
        }
        setStatus('Reading the images…');
        const loaded = await readDrives();
        await readerReleased;
        if (run !== runNumber) return;
        const buffers = loaded.flatMap((drive) => drive.files.map((file) => file.bytes.buffer));
        worker.postMessage({type: 'start', run, drives: loaded}, buffers);
    }

    // A name the in-memory folder can hold: no separators, not . or ..
    function safeName(name) {
        const cleaned = name.replace(/[/\0]/g, '_');
        return cleaned === '' || cleaned === '.' || cleaned === '..' ? 'image' : cleaned;
    }

    // The KryoFlux set each name belongs to ('' for none), as the module's
    // own rule for stream file names says.
    function streamSets(names) {
        return askWorker('stream-sets', {names}).then((answer) => answer.sets);
    }

    // Puts a question of `type` to the worker; its answer is the worker's
    // message of the same type and request.
    function askWorker(type, fields) {
        const request = ++workerRequests;
        return new Promise((resolve) => {
            workerAnswers.set(request, resolve);
            worker.postMessage({type, request, ...fields});
        });
    }

    // Files in diskette drives: each file a drive of its own, except that the
    // stream files of one KryoFlux set (one folder, one prefix) share one.
    async function drivesFor(entries) {
        const result = [];
        const names = entries.map(({file}) => safeName(file.name));
        const streams = await streamSets(names);
        leftOut = [];
        const sets = new Map();
        for (const [i, {file, folder}] of entries.entries()) {
            const name = names[i];
            const key = streams[i] !== '' ? `${folder}/${streams[i]}` : null;
            if (key !== null && sets.has(key)) {
                sets.get(key).files.push({name, file: file});
                continue;
            }
            if (result.length === kDriveLetters.length) {
                leftOut.push(file.name);
                continue;
            }
            const drive = {letter: kDriveLetters[result.length], files: [{name, file}]};
            if (key !== null) sets.set(key, drive);
            result.push(drive);
        }
        for (const drive of result) {
            drive.files.sort((a, b) => a.name.localeCompare(b.name, 'en', {numeric: true}));
            drive.mountName = drive.files[0].name;
            drive.label = drive.files.length > 1
                ? `${drive.mountName} (KryoFlux set of ${drive.files.length} files)`
                : drive.files[0].file.name;
            drive.files = drive.files.map(({name, file}) => new File([file], name));
        }
        return result;
    }

    let filesGiven = 0;  // the latest files given win over earlier ones still being sorted
    async function useFiles(entries) {
        if (entries.length === 0) return;
        const given = ++filesGiven;
        const chosen = await drivesFor(entries);
        if (given !== filesGiven) return;
        drives = chosen;
        startRun();
        showMachine();
    }

    imagesInput.addEventListener('change', () => {
        useFiles([...imagesInput.files].map((file) => ({file, folder: ''})));
    });

    // The files of a dropped folder, with the folder each lies in.
    async function filesOf(entry, folder, out) {
        if (entry.isFile) {
            out.push({file: await new Promise((done, fail) => entry.file(done, fail)), folder});
        } else if (entry.isDirectory) {
            const reader = entry.createReader();
            for (;;) {
                const batch = await new Promise((done, fail) => reader.readEntries(done, fail));
                if (batch.length === 0) break;
                for (const inner of batch) await filesOf(inner, entry.fullPath, out);
            }
        }
    }

    document.addEventListener('dragover', (event) => {
        event.preventDefault();
        document.body.classList.add('dropping');
    });
    document.addEventListener('dragleave', (event) => {
        if (event.relatedTarget === null) document.body.classList.remove('dropping');
    });
    document.addEventListener('drop', async (event) => {
        event.preventDefault();
        document.body.classList.remove('dropping');
        const items = [...(event.dataTransfer.items ?? [])];
        const entries = items.map((item) => item.webkitGetAsEntry?.()).filter(Boolean);
        const out = [];
        if (entries.length > 0) {
            for (const entry of entries) await filesOf(entry, '', out);
        } else {
            for (const file of event.dataTransfer.files) out.push({file, folder: ''});
        }
        // The chooser names the files dropped, not the ones chosen before.
        const chosen = new DataTransfer();
        for (const {file} of out) chosen.items.add(file);
        imagesInput.files = chosen.files;
        useFiles(out);
    });

    // The focus on the screen; on a narrow screen the screen at the top of
    // the window, so that the on-screen keys under it are in reach.
    function showMachine() {
        const narrow = narrowScreen.matches;
        screenElement.focus({preventScroll: narrow});
        if (narrow) $('display').scrollIntoView({block: 'start'});
    }

    newRunButton.addEventListener('click', () => {
        startRun();
        showMachine();
    });

    worker.onmessage = (event) => {
        const message = event.data;
        if (fluxReader.message(message)) return;
        if (message.type === 'ready') {
            message.glyphs.forEach((point, code) => {
                if (code > 0) glyphCodes.set(point, code);
            });
            formatsElement.textContent = `Formats: ${message.formats}.`;
            maxFileBytes = message.largestImage;
            ready = true;
            startRun();
            registerServiceWorker();
            return;
        }
        if (message.type === 'blob' || message.type === 'stream-sets') {
            const resolve = workerAnswers.get(message.request);
            workerAnswers.delete(message.request);
            resolve?.(message);
            return;
        }
        if (message.type === 'failed') {
            setStatus(`The PC could not start: ${message.message}`);
            return;
        }
        if (message.run !== runNumber) return;
        switch (message.type) {
            case 'mounting':
                setStatus(`Reading drive ${message.letter}: ${message.label}…`);
                break;
            case 'mounted':
                listDrives(message.drives);
                break;
            case 'refused':
                nothingRan(message.outcome);
                break;
            case 'running':
                setRunning(true);
                // A key was taken: what the keys answer is known again at the next prompt.
                nameKeys([]);
                setStatus('Running.');
                break;
            case 'waiting':
                setRunning(true);
                setStatus('Waiting for a key.');
                break;
            case 'screen':
                showScreen(message.text, message.row, message.column);
                break;
            case 'key-wanted':
                nameKeys(message.keyNames);
                announce(message.printed);
                break;
            case 'file':
                fileWritten(message.path, message.blob);
                break;
            case 'ended':
                runEnded(message.report);
                break;
        }
    };

    // Keeps the page for use without a network, once it has loaded: by then
    // the browser holds every file, and the service worker takes them from
    // there rather than asking for them again.
    function registerServiceWorker() {
        if ('serviceWorker' in navigator && location.protocol !== 'file:') {
            navigator.serviceWorker.register('service_worker.js').catch(() => {});
        }
    }

    // On a narrow screen the lines wrap; the full 80-column screen is one tap away.
    fullScreenButton.addEventListener('click', () => {
        const full = fullScreenButton.getAttribute('aria-pressed') !== 'true';
        fullScreenButton.setAttribute('aria-pressed', String(full));
        screenElement.classList.toggle('full', full);
        showCursorLine();
    });
    narrowScreen.addEventListener('change', showCursorLine);
    setRunning(false);
    screenElement.focus();
})();
