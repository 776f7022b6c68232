// "Read from a flux reader": the port chosen in the browser's chooser, the
// drive on the reader's cable, a progress line and Cancel while the disk is
// read, and the flux captured offered as a SuperCard Pro file. The page
// (page.js) gives it a worker and a way to start a run on the reader.
'use strict';

// Why this browser cannot reach a flux reader, and what to use instead; null
// when it can.
function fluxReaderUnavailable() {
    const instead = 'Choose a disk image made with the reader\'s own tools instead, or read ' +
                    'the disk with the command line: ksconv greaseweazle.';
    if (!window.isSecureContext) {
        return 'Reading from a flux reader needs this page opened over https (or from ' +
               `localhost). ${instead}`;
    }
    if (!('serial' in navigator)) {
        return 'This browser cannot reach a flux reader: it has no Web Serial (Chrome, Edge ' +
               `and Opera have it). ${instead}`;
    }
    return null;
}

// `api`: {worker, useDevice(choice, label) -> run or null, addResult(id, name, blob,
// label(size))}.
// Gives {message(message) -> taken, beforeRun(), tick()}: every message of the
// worker is shown to message() first; beforeRun() is awaited before any new
// run; tick() is called twice a second, with the cursor's blink.
function ksconvFluxReader(api) {
    const box = document.getElementById('flux-reader');
    const make = (tag, fields) => Object.assign(document.createElement(tag), fields);
    const button = make('button', {type: 'button', id: 'read-device',
                                   textContent: 'Read from a flux reader'});
    const driveLabel = make('label', {htmlFor: 'device-drive', textContent: ' drive '});
    const drive = make('select', {id: 'device-drive'});
    for (const [value, text] of [['A', 'A (PC cable)'], ['B', 'B (PC cable)'], ['0', '0 (Shugart)'],
                                 ['1', '1 (Shugart)'], ['2', '2 (Shugart)'],
                                 ['3', '3 (Shugart)']]) {
        drive.append(make('option', {value, textContent: text}));
    }
    const why = make('p', {id: 'device-why', hidden: true});
    // Not a live region: a line a track would be read out without end.
    const progress = make('p', {id: 'device-progress', hidden: true});
    const cancel = make('button', {type: 'button', id: 'device-cancel', textContent: 'Cancel',
                                   hidden: true});
    box.replaceChildren(button, driveLabel, drive, why, progress, cancel);

    const unavailable = fluxReaderUnavailable();
    if (unavailable !== null) {
        button.disabled = true;
        drive.disabled = true;
        why.textContent = unavailable;
        why.hidden = false;
        button.setAttribute('aria-describedby', 'device-why');
        button.title = unavailable;
        return {message: () => false, beforeRun: async () => {}, tick: () => {}};
    }

    let line = null;     // the open port, while a run reads through it
    let lineRun = 0;     // the run it belongs to
    let unit = 0;        // the drive's unit on the cable, for a stop as the page goes
    let starting = false;  // the run on the reader is being started
    const worker = api.worker;

    const toWorker = (type, fields, transfer = []) =>
        worker.postMessage({type, run: lineRun, ...fields}, transfer);

    // The progress line: the capture's note, and the cancelling once asked.
    // The first note of a run shows at once, with Cancel; later ones wait for
    // the page's clock (tick()), which also blinks the cursor, so that the
    // line changes in the frame drawn for the blink: a frame of its own for
    // each capture was a good part of what the page spent reading a disk.
    let shownNote = null;
    let dueNote = null;
    let cancelling = false;

    function showNote(note) {
        shownNote = note;
        progress.textContent = `Reading cylinder ${note.cylinder} head ${note.head}, ` +
                               `${note.revolutions} revolutions` +
                               (note.attempt > 0 ? `, read again (retry ${note.attempt})` : '') +
                               (cancelling ? ': cancelling, the drive stops after this capture'
                                           : '');
    }

    function noteCapture(note) {
        if (note === null) return;
        if (!progress.hidden) {
            dueNote = note;
            return;
        }
        showNote(note);
        progress.hidden = false;
        cancel.hidden = false;
    }

    function hideProgress() {
        progress.hidden = true;
        dueNote = null;
        shownNote = null;
        cancelling = false;
    }

    // The drive stopped (motor off, deselected) and the port closed.
    async function release() {
        const held = line;
        line = null;
        cancel.hidden = true;
        hideProgress();
        if (!held) return;
        await held.write(new Uint8Array([6, 4, unit, 0]));
        await held.write(new Uint8Array([13, 2]));
        await held.close();
    }

    async function closeLine() {
        const held = line;
        line = null;
        cancel.hidden = true;
        if (held) await held.close();
    }

    button.addEventListener('click', async () => {
        let port;
        try {
            port = await navigator.serial.requestPort({filters: kGreaseweazleFilters});
        } catch (error) {
            // No port chosen: nothing changes. The browser refusing to ask is said.
            if (error.name !== 'NotFoundError' && error.name !== 'AbortError') {
                why.textContent = `The browser would not offer its ports: ${error.message}`;
                why.hidden = false;
            }
            return;
        }
        await release();
        const choice = drive.value;
        const opened = new SerialLine(
            port,
            (bytes) => {
                if (line !== opened) return;
                // Each read is a buffer of its own: it is handed over, not copied.
                const own = bytes.byteOffset === 0 && bytes.byteLength === bytes.buffer.byteLength;
                const piece = own ? bytes : bytes.slice();
                toWorker('serial-data', {bytes: piece}, [piece.buffer]);
            },
            () => {
                if (line === opened) toWorker('serial-lost', {});
            });
        try {
            await opened.open(9600);
        } catch (error) {
            why.textContent = `The flux reader's port could not be opened: ${error.message}`;
            why.hidden = false;
            return;
        }
        why.hidden = true;
        line = opened;
        unit = /^[0-3]$/.test(choice) ? Number(choice) : choice === 'B' ? 1 : 0;
        starting = true;
        const run = api.useDevice(choice, `Greaseweazle, drive ${choice}`);
        starting = false;
        if (run === null) {
            await closeLine();
            why.textContent = 'The PC is still starting: choose the reader again in a moment.';
            why.hidden = false;
            return;
        }
        lineRun = run;
    });

    cancel.addEventListener('click', () => {
        toWorker('cancel', {});
        cancel.disabled = true;
        cancelling = true;
        if (shownNote) showNote(dueNote ?? shownNote);
        dueNote = null;
    });

    navigator.serial.addEventListener?.('disconnect', (event) => {
        if (line && event.target === line.port) line.lose();
    });

    // A page closed or reloaded mid-read stops the drive as it goes.
    window.addEventListener('pagehide', () => {
        if (line) line.stopNow(unit);
    });

    async function serve(request) {
        let result = -2;
        if (line && request.run === lineRun) {
            result = request.op === 'write' ? await line.write(request.bytes)
                                            : await line.setBaud(request.baud);
        }
        worker.postMessage({type: 'serial-answer', run: request.run, id: request.id, result});
    }

    return {
        message(message) {
            switch (message.type) {
                case 'serial':
                    serve(message);
                    return true;
                case 'capture':
                    if (message.run === lineRun) noteCapture(message.note);
                    return true;
                case 'flux':
                    if (message.run !== lineRun) return true;
                    api.addResult('flux', 'greaseweazle.scp', message.blob,
                                  (size) => 'Download the flux read, as a SuperCard Pro file ' +
                                            `(greaseweazle.scp, ${size} bytes)`);
                    return true;
                case 'ended':
                case 'refused':
                    if (message.run === lineRun) {
                        closeLine();
                        cancel.disabled = false;
                        hideProgress();
                    }
                    return false;
                default:
                    return false;
            }
        },
        // Any other run first stops the drive and closes the port.
        beforeRun: () => (starting ? Promise.resolve() : release()),
        // The page's clock, twice a second: the newest note shown.
        tick() {
            if (dueNote === null) return;
            showNote(dueNote);
            dueNote = null;
        },
    };
}
