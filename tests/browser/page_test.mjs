// ksconv's page in headless Chromium and Firefox against the host program:
// the same images and the same keys give the same screen, the same summary
// line, the same scenery file and the same report, whether the images are
// chosen or dropped and the keys typed or tapped; and the page asks nothing
// of any address but 127.0.0.1.
import assert from 'node:assert/strict';
import {execFileSync} from 'node:child_process';
import {copyFileSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync,
        writeFileSync} from 'node:fs';
import {tmpdir} from 'node:os';
import {basename, join, resolve} from 'node:path';
import {crc32} from 'node:zlib';
import {after, before, describe, test} from 'node:test';

import {hostRun} from './host_run.mjs';
import {kBrowsers, launchBrowser, PageDriver} from './page_driver.mjs';
import {pageReader, ptyReader} from './simulated_reader.mjs';
import {serveFolder} from './static_server.mjs';

const build = resolve(process.env.KSCONV_BINARY_DIR ?? 'build');
const shared = resolve(process.env.KSCONV_SHARED_DIR ?? '../shared');
const ksconv = join(build, 'ksconv');
const tool = (name) => join(build, 'tools', name);
const browsers = (process.env.KSCONV_BROWSERS ?? Object.keys(kBrowsers).join(','))
                     .split(',').filter((name) => existsSync(kBrowsers[name]));

// Keys as the page gets them (puppeteer key names) and as ksconv --keys takes
// them; a key the dialogue has no use for stays the browser's: the PC gets nothing.
const key = {
    esc: {web: 'Escape', host: '\\e'},
    enter: {web: 'Enter', host: '\\r'},
    backspace: {web: 'Backspace', host: '\\b'},
    up: {web: 'ArrowUp', host: ''},
    f1: {web: 'F1', host: ''},
    ctrlC: {web: ['Control', 'c'], host: ''},
    ctrlG: {web: ['Control', 'g'], host: ''},
    // Tab moves the focus off the screen and Shift+Tab back: the PC gets nothing.
    tabAway: {web: 'Tab', host: '', focusLeaves: true},
    tabBack: {web: ['Shift', 'Tab'], host: '', focusReturns: true},
};
const letters = (text) => [...text].map((c) => ({web: c, host: c === '\\' ? '\\\\' : c}));
// A letter tapped on screen rather than typed.
const tapped = (letter) => ({web: letter, host: letter, tap: true});

// How each case's images are made, in its folder; each gives the files the
// page is given and the path the host program is given.
const image = {
    scenery: (name, ...options) => (folder) => {
        const type = name.endsWith('.td0') ? 'tele' : name.endsWith('.dsk') ? 'edsk' : 'imd';
        execFileSync(tool('make_scenery_image'), ['--type', type, '--out', join(folder, name),
                                                   ...options]);
        return {files: [join(folder, name)], host: name};
    },
    // A scenery disk rewritten as MAME's MFI (tracks zlib-compressed).
    mfi: () => (folder) => {
        image.scenery('source.imd')(folder);
        execFileSync(tool('make_bitstream'),
                     [join(folder, 'source.imd'), join(folder, 'disk.mfi')]);
        return {files: [join(folder, 'disk.mfi')], host: 'disk.mfi'};
    },
    // A scenery disk played back as the stream files of a KryoFlux set.
    kryofluxSet: () => (folder) => {
        image.scenery('source.imd')(folder);
        execFileSync(tool('make_flux_image'), ['--in', join(folder, 'source.imd'), '--out',
                                               join(folder, 'set')]);
        const names = readdirSync(join(folder, 'set')).sort();
        return {files: names.map((name) => join(folder, 'set', name)), host: `set/${names[0]}`};
    },
    // The shared zipped KryoFlux set, given as it is.
    sharedZip: () => () => ({files: [sharedZip], host: sharedZip}),
    // The shared KryoFlux set rewritten as one .scp file (18 MB).
    sharedScp: () => (folder) => {
        execFileSync(tool('make_flux_image'), ['--in', sharedZip, '--out',
                                               join(folder, 'reference.scp'), '--format', 'scp']);
        return {files: [join(folder, 'reference.scp')], host: 'reference.scp'};
    },
};

const sharedZip = join(shared, 'reference-images', 'sector_test_360k_kryoflux.zip');

// A zip archive of `files` ({name: bytes}), each stored as it is.
function storedZip(files) {
    const locals = [];
    const central = [];
    let offset = 0;
    for (const [name, data] of Object.entries(files)) {
        const nameBytes = Buffer.from(name);
        const crc = crc32(data);
        const head = Buffer.alloc(30);
        head.writeUInt32LE(0x04034b50, 0);
        head.writeUInt16LE(20, 4);
        head.writeUInt32LE(crc, 14);
        head.writeUInt32LE(data.length, 18);
        head.writeUInt32LE(data.length, 22);
        head.writeUInt16LE(nameBytes.length, 26);
        const entry = Buffer.alloc(46);
        entry.writeUInt32LE(0x02014b50, 0);
        entry.writeUInt16LE(20, 4);
        entry.writeUInt16LE(20, 6);
        entry.writeUInt32LE(crc, 16);
        entry.writeUInt32LE(data.length, 20);
        entry.writeUInt32LE(data.length, 24);
        entry.writeUInt16LE(nameBytes.length, 28);
        entry.writeUInt32LE(offset, 42);
        locals.push(head, nameBytes, data);
        central.push(entry, nameBytes);
        offset += head.length + nameBytes.length + data.length;
    }
    const directory = Buffer.concat(central);
    const end = Buffer.alloc(22);
    end.writeUInt32LE(0x06054b50, 0);
    end.writeUInt16LE(Object.keys(files).length, 8);
    end.writeUInt16LE(Object.keys(files).length, 10);
    end.writeUInt32LE(directory.length, 12);
    end.writeUInt32LE(offset, 16);
    return Buffer.concat([...locals, directory, end]);
}
const kPhone = {width: 390, height: 844, isMobile: true, hasTouch: true, deviceScaleFactor: 2};

// One row per case: the images (drive A first), the keys, how the page gets
// them (chosen, dropped; typed or tapped) and what the outcome must show.
const cases = [
    {name: 'a complete disk', images: [image.scenery('complete.imd')], keys: letters('aac'),
     status: 0},
    {name: 'a TeleDisk disk in drive B, entry l onto drive L',
     images: [image.scenery('other.imd'), image.scenery('complete.td0')], keys: letters('bll'),
     status: 0},
    {name: 'a missing block: disk error, the zero blocks marked',
     images: [image.scenery('missing.imd', '--missing-block', '40')], keys: letters('aka'),
     status: 1, zeroBlocks: 138},
    {name: 'an empty drive chosen: every block zero, and said so',
     images: [image.scenery('complete.imd')], keys: letters('bac'), status: 1, zeroBlocks: 130,
     allZero: true},
    {name: 'Esc at the first prompt', images: [image.scenery('complete.dsk')], keys: [key.esc],
     status: 4},
    {name: 'Esc at the last prompt', images: [image.scenery('complete.dsk')],
     keys: [...letters('ab'), key.esc], status: 4},
    {name: 'improper keys echoed and refused; extended and Ctrl keys stay the browser\'s',
     images: [image.scenery('complete.imd')],
     keys: [...letters('1q{'), key.up, ...letters('a'), key.f1, ...letters('mCp'), key.enter,
            key.backspace, key.ctrlC, key.ctrlG, key.up, ...letters('d')],
     status: 0,
     screen: [/stored: Drive selected = P\nImproper choice, try again\./,
              /stored: Drive selected =\nImproper choice, try again\./]},
    {name: 'keyboard only: Tab leaves the screen and comes back, typing nothing',
     images: [image.scenery('complete.imd')],
     keys: [key.tabAway, key.tabBack, ...letters('a'), key.tabAway, key.tabBack, ...letters('ac')],
     status: 0},
    {name: 'the keyboard after an on-screen key: Enter is the PC\'s, not the key\'s again',
     images: [image.scenery('complete.imd')],
     keys: [tapped('a'), ...letters('l'), key.enter, ...letters('c')], status: 0,
     screen: [/Scenery Disk selected = L\n/]},
    {name: 'a KryoFlux set as its stream files', images: [image.kryofluxSet()], flux: true,
     keys: letters('abc'), status: 0},
    {name: 'a zipped KryoFlux set', images: [image.sharedZip()], flux: true, shared: true,
     keys: letters('aac')},
    {name: 'an MFI image', images: [image.mfi()], keys: letters('aad'), status: 0},
    {name: 'the 18 MB .scp of the shared set', images: [image.sharedScp()], flux: true,
     shared: true, keys: letters('aac')},
    {name: 'a dropped image', images: [image.scenery('complete.imd')], keys: letters('aec'),
     via: 'drop', status: 0},
    {name: 'a phone: on-screen keys, no sideways scrolling',
     images: [image.scenery('complete.imd')], keys: letters('aac'), via: 'tap', viewport: kPhone, status: 0},
];

// The flux reader's cases: the simulated Greaseweazle's disk and faults (its
// options), the keys, and how the page's run ends. Each is run by ksconv
// greaseweazle on the same simulated disk, except where only a page can end
// a run (Cancel, a closed tab).
const deviceCases = [
    {name: 'a good disk', args: [], keys: 'aac', status: 0},
    {name: 'a double-stepped disk in a 360 rpm 80-track drive', args: ['--double-step'],
     keys: 'ahc', status: 0},
    {name: 'a sector good only when read again', args: ['--weak', '1.0.101'], keys: 'alc',
     status: 0},
    {name: 'an overflow, read again', args: ['--overflow-on', '3', '--overflow-reads', '2'],
     keys: 'aac', status: 0},
    {name: 'no disk in the drive', args: ['--no-index'], keys: 'aac', status: 1},
    {name: 'no Greaseweazle answers: nothing runs', args: ['--mute'], keys: 'aac', status: 2,
     refused: true},
    {name: 'unplugged mid-run', args: ['--unplug-after', '5'], keys: 'aac', status: 1},
    {name: 'Esc at the last prompt: no flux kept', args: [],
     keys: 'ab\\e', status: 4},
    // At a drive's pace, so that the progress line is seen to follow the
    // captures while the read goes on.
    {name: 'Cancel mid-read', args: [], keys: 'aac', cancel: true, bytesPerMs: 370},
    {name: 'the tab closed mid-read', args: [], keys: 'aac', closeTab: true},
];

let work;
let server;
let caseNumber = 0;
const pageRequests = [];  // every URL any page asked for

before(async () => {
    work = mkdtempSync(join(tmpdir(), 'ksconv-browser-'));
    server = await serveFolder(join(build, 'web'));
});

after(async () => {
    await server?.close();
    if (work) rmSync(work, {recursive: true, force: true});
});

// Which keydown events on the screen the page takes (cancels) for the PC,
// as a browser would deliver them; each event a KeyboardEvent's fields.
function takenByScreen(page, events) {
    return page.page.evaluate((given) => {
        const screen = document.getElementById('screen');
        return given.map((init) => !screen.dispatchEvent(
            new KeyboardEvent('keydown', {bubbles: true, cancelable: true, ...init})));
    }, events);
}

// Asks `check` every 20 ms until it gives true or `seconds` have passed;
// whether it did. The deadline is there for a fault, not for a slow machine.
async function waitUntil(check, seconds = 30) {
    const end = Date.now() + seconds * 1000;
    for (;;) {
        if (await check()) return true;
        if (Date.now() > end) return false;
        await new Promise((resolve) => setTimeout(resolve, 20));
    }
}

// A fresh folder for one case.
function caseFolder() {
    const folder = join(work, `case${++caseNumber}`);
    mkdirSync(folder, {recursive: true});
    return folder;
}

// The report without what depends on the machine and the moment: every path,
// also in a summary, becomes its last part, and the time of the run goes.
// `without` names more fields to leave out.
function comparable(report, without = []) {
    const copy = structuredClone(report);
    delete copy.time;
    if (without.includes('images')) delete copy.images;
    const walk = (value) => {
        if (value === null || typeof value !== 'object') return;
        for (const [name, inner] of Object.entries(value)) {
            if (without.includes(name)) delete value[name];
            else if (name === 'path' && typeof inner === 'string') {
                value[name] = basename(inner).replace(/^[A-Z]:/, '');
            } else if (name === 'summary' && typeof inner === 'string') {
                value[name] = inner.replace(/[^\s:]*\//g, '').replace(/\b[A-Z]:(?=\S)/g, '');
            } else walk(inner);
        }
    };
    walk(copy);
    return copy;
}

for (const browserName of browsers) {
    describe(`in ${browserName}`, () => {
        let browser;
        let downloads;

        before(async () => {
            downloads = join(work, `${browserName}-downloads`);
            mkdirSync(downloads, {recursive: true});
            browser = await launchBrowser(browserName, join(work, `${browserName}-profile`),
                                          downloads);
        });

        after(async () => {
            await browser?.close();
        });

        const openPage = (viewport, prepare) =>
            PageDriver.open(browser, server.url, downloads, (url) => pageRequests.push(url),
                            viewport, prepare);

        // Reads the simulated disk through the page's flux reader, as `row` says.
        const deviceRun = browserName !== 'chromium' ? null : async (row, folder, host) => {
            let reader;
            const page = await openPage(undefined, async (opened) => {
                reader = await pageReader(opened, server, tool('serve_greaseweazle'),
                                          join(folder, 'disk.imd'), row.args,
                                          {bytesPerMs: row.bytesPerMs ?? 0});
            });
            let closed = false;
            try {
                // Nothing touches a port before the user chooses one.
                assert.equal(reader.requests(), 0);
                await page.clearScreen();
                await page.page.click('#read-device');
                assert.deepEqual(await page.page.evaluate(() => window.ksconvPortRequests),
                                 [{filters: [{usbVendorId: 0x1209, usbProductId: 0x4d69},
                                             {usbVendorId: 0x1209, usbProductId: 0x0001}]}]);
                await page.waitForStart();
                // Each opening of the port (a line reset is one) asks for a buffer
                // that holds a whole capture, not the 255 bytes a port has unless asked.
                assert.deepEqual(await page.page.evaluate(() => [...new Set(
                    window.ksconvPortOpenings.map((opening) => opening.bufferSize))]), [1 << 20]);
                assert.match(await page.text('#drives'), row.refused
                    ? /A: empty \(Greaseweazle, drive A refused\)/ : /A: Greaseweazle, drive A/);
                const keys = letters(row.keys.replace('\\e', '\u001b'))
                                 .map((k) => (k.web === '\u001b' ? 'Escape' : k.web));
                if (row.refused) return {page, reader};
                if (!row.cancel && !row.closeTab) {
                    await page.type(keys);
                    await page.waitForRunEnd();
                    return {page, reader};
                }
                // The device held back mid-capture while the page is told to end.
                if (row.closeTab) reader.holdFromRead();
                await page.type(keys);
                await page.page.waitForSelector('#device-cancel:not([hidden])', {timeout: 60000});
                assert.match(await page.text('#device-progress'),
                             /^Reading cylinder \d+ head [01], \d+ revolutions/);
                if (row.closeTab) {
                    // Closed once a read has begun (the device then holds back what
                    // it sends) and while the page waits for the device, not between
                    // a write and its answer, so that what the page sends as it goes
                    // is sent at once.
                    let before = -1;
                    const quiet = await waitUntil(async () => {
                        const still = reader.requests() === before;
                        before = reader.requests();
                        return still && (await reader.state()).waiting &&
                               (await page.page.evaluate(() => window.ksconvUnansweredRequests)) === 0;
                    });
                    assert.ok(quiet, 'the page never came to wait for the device');
                    const gone = new Promise((resolve) => page.page.once('close', resolve));
                    await page.page.close({runBeforeUnload: true});
                    closed = true;
                    await gone;
                    reader.hold(false);
                    return {page: null, reader};
                }
                // The line follows the captures, and says when Cancel was pressed.
                const first = await page.text('#device-progress');
                assert.ok(await waitUntil(async () => (await page.text('#device-progress')) !== first),
                          `the progress line stayed at "${first}"`);
                reader.hold(true);
                await page.page.click('#device-cancel');
                assert.match(await page.text('#device-progress'),
                             /^Reading cylinder \d+ head [01], .*: cancelling, the drive stops after this capture$/);
                reader.hold(false);
                await page.waitForRunEnd();
                return {page, reader};
            } catch (error) {
                if (!closed) await page.page.close();
                await reader?.close();
                throw error;
            }
        };

        for (const row of cases) {
            const skip = row.shared && !existsSync(sharedZip) && `${sharedZip} is missing`;
            test(row.name, {skip}, async () => {
                const folder = caseFolder();
                const made = row.images.map((make) => make(folder));
                const drives = made.flatMap(
                    (m, i) => ['--drive', `${'ABCDEFGHIJKLMNOP'[i]}=${m.host}`]);
                const host = await hostRun(
                    ksconv, folder, ['--keys', row.keys.map((k) => k.host).join(''), ...drives]);
                assert.ok(host.report, `the host program did not run: ${host.stderr}`);
                if (row.status !== undefined) assert.equal(host.status, row.status, host.stderr);

                const page = await openPage(row.viewport);
                try {
                    const files = made.flatMap((m) => m.files);
                    if (row.via === 'drop') {
                        await page.drop(files);
                    } else {
                        await page.attach(files);
                    }
                    assert.equal(await page.page.$eval('#no-image', (e) => e.hidden), true);
                    assert.equal(await page.focused(), 'screen');
                    if (row.via === 'tap') {
                        await page.tap(row.keys.map((k) => k.web));
                    } else {
                        for (const k of row.keys) {
                            if (k.tap) {
                                // The focus goes back to the screen, where the keyboard types.
                                await page.tap([k.web]);
                                assert.equal(await page.focused(), 'screen');
                                continue;
                            }
                            await page.type([k.web]);
                            if (k.focusLeaves) assert.notEqual(await page.focused(), 'screen');
                            if (k.focusReturns) assert.equal(await page.focused(), 'screen');
                        }
                    }
                    await page.waitForRunEnd();
                    const screen = await page.screen();
                    assert.equal(screen, host.screen);
                    for (const pattern of row.screen ?? []) assert.match(screen, pattern);

                    // The summary line is the host's, with the file named as DOS names it.
                    const hostLine = host.stderr.trim().split('\n').pop()
                                         .replace(/(wrote )dos\/([A-L])\//, '$1$2:');
                    assert.equal(await page.text('#summary'), hostLine);

                    const saved = await page.download('#report');
                    const report = JSON.parse(saved.bytes.toString('utf8'));
                    assert.deepEqual(comparable(report), comparable(host.report));

                    const written = host.report.file?.path;
                    if (written) {
                        assert.equal(saved.name, `${basename(written)}.json`);
                        const [, letter, name] = /([A-L])\/([^/]+)$/.exec(written);
                        assert.equal(report.file.path, `${letter}:${name}`);
                        const file = await page.download('#download');
                        assert.equal(file.name, basename(written));
                        const size = file.bytes.length.toLocaleString('en');
                        assert.equal(await page.text('#download'),
                                     `Download ${file.name} (${size} bytes)`);
                        assert.ok(file.bytes.equals(readFileSync(join(folder, written))),
                                  `${file.name} differs from the host's`);
                    } else {
                        assert.equal(await page.page.$('#download'), null);
                    }
                    // The run has ended: the screen takes no key, and the on-screen keys are off.
                    assert.deepEqual(await takenByScreen(page, [{key: 'a'}, {key: 'Enter'},
                                                                {key: 'Escape'}]),
                                     [false, false, false]);
                    assert.ok(await page.page.$$eval('#keys button', (all) =>
                        all.every((button) => button.disabled)));
                    const zeroMark = await page.page.$('#zero-blocks');
                    if (row.zeroBlocks) {
                        const {zeroFilled, inFile, read} = host.report.blocks;
                        assert.equal(zeroFilled, row.zeroBlocks);
                        const mark = await page.text('#zero-blocks');
                        assert.ok(mark.startsWith(
                            ` ${zeroFilled} of ${inFile} blocks are zero bytes, ` +
                            `from block ${read} on`), mark);
                        // A file of nothing but zero bytes is said to hold no scenery.
                        assert.equal(mark.includes('this file holds no scenery'), !!row.allZero);
                        assert.equal(await page.page.$eval('#summary', (e) => e.className), 'bad');
                    } else if (host.status !== 1) {
                        assert.equal(zeroMark, null);
                    }
                    if (row.viewport) {
                        assert.ok(await page.page.evaluate(
                                      () => document.documentElement.scrollWidth <= innerWidth),
                                  'the page scrolls sideways');
                    }
                } finally {
                    await page.page.close();
                }
            });
        }

        test('a hostile image is refused with its message and the page stays usable', async () => {
            const folder = caseFolder();
            const good = image.scenery('good.imd')(folder).files[0];
            const truncated = join(folder, 'truncated.imd');
            writeFileSync(truncated, readFileSync(good).subarray(0, 700));
            const notAnImage = join(folder, 'notes.txt');
            writeFileSync(notAnImage, 'not a disk image\n');
            // Past the cap of a sector image: the PC refuses it as the host does.
            const oversized = join(folder, 'oversized.img');
            writeFileSync(oversized, Buffer.alloc(16 * 1024 * 1024 + 4096));
            // A flux file whose checksum fails: the host names the option that reads it anyway.
            const badChecksum = join(folder, 'bad-checksum.scp');
            execFileSync(tool('make_flux_image'), ['--in', good, '--out', badChecksum, '--format',
                                                   'scp', '--revolutions', '1']);
            const scp = readFileSync(badChecksum);
            scp[scp.length - 1] ^= 0xFF;
            writeFileSync(badChecksum, scp);
            const hostile = [truncated, notAnImage, oversized, badChecksum];
            if (existsSync(join(shared, 'hostile-images', 'td0-rle-count-wraps.td0'))) {
                hostile.push(join(shared, 'hostile-images', 'td0-rle-count-wraps.td0'));
            }

            const page = await openPage();
            try {
                for (const path of hostile) {
                    const local = join(folder, basename(path));
                    if (local !== path) copyFileSync(path, local);
                    const host = await hostRun(ksconv, folder, ['--keys', '\\e', basename(path)]);
                    assert.equal(host.status, 2);
                    // The host's line may name the option before the file; the reader's
                    // message starts at the file's name.
                    const line = host.stderr.trim();
                    const at = line.indexOf(`${basename(path)}: `);
                    assert.ok(at >= 0, line);

                    await page.attach([local, good]);
                    // The page has no options: its message leaves out advice naming one.
                    const shown = await page.text('#message');
                    assert.doesNotMatch(shown, /--/);
                    assert.equal(shown, line.slice(at).replace(/ \(--ignore-checksum [^)]*\)/, ''));
                    if (path === oversized) {
                        // The limits said are the readers' own: a flux image may be larger.
                        assert.match(shown, /larger than 16 MiB, .*SuperCard Pro \.scp up to 512 MiB, FluxEngine flux \.flux and Applesauce A2R \.a2r up to 512 MiB, a zipped KryoFlux set up to 512 MiB/);
                    }
                    const listed = await page.text('#drives');
                    assert.match(listed, new RegExp(
                        `A: empty \\(${basename(path).replace('.', '\\.')} refused\\)`));
                    assert.match(listed, /B: good\.imd/);
                }
                // Zip archives cut short or with a member's data altered, and the
                // shared hostile zips (sizes past the file, an empty directory): the
                // page's own zip reader words the fault, the verdict is the host's.
                const zips = [];
                if (existsSync(sharedZip)) {
                    const zip = readFileSync(sharedZip);
                    const altered = Buffer.from(zip);
                    altered[zip.length >> 1] ^= 0x55;
                    writeFileSync(join(folder, 'cut.zip'), zip.subarray(0, zip.length >> 1));
                    writeFileSync(join(folder, 'altered.zip'), altered);
                    zips.push('cut.zip', 'altered.zip');
                }
                const hostileFolder = join(shared, 'hostile-images');
                if (existsSync(hostileFolder)) {
                    for (const name of readdirSync(hostileFolder).filter((n) => n.startsWith('zip-'))) {
                        copyFileSync(join(hostileFolder, name), join(folder, name));
                        zips.push(name);
                    }
                }
                for (const name of zips) {
                    const host = await hostRun(ksconv, folder, ['--keys', '\\e', name]);
                    assert.equal(host.status, 2);
                    const verdict = /(\S+: damaged [^:]*: )/.exec(host.stderr)[1];
                    await page.attach([join(folder, name), good]);
                    assert.ok((await page.text('#message')).startsWith(verdict),
                              await page.text('#message'));
                    assert.match(await page.text('#drives'), /A: empty/);
                }
                // More images than drives: the one past P is named as left out.
                const many = Array.from({length: 17}, (_, i) => {
                    const copy = join(folder, `d${String(i + 1).padStart(2, '0')}.imd`);
                    copyFileSync(good, copy);
                    return copy;
                });
                await page.attach(many);
                assert.match(await page.text('#drives'), /P: d16\.imd$/);
                assert.equal(await page.text('#message'),
                             'd17.imd: left out, as there is no diskette drive beyond P');
                // The page goes on: the good image in drive B converts.
                await page.type(letters('bac').map((k) => k.web));
                await page.waitForRunEnd();
                const file = await page.download('#download');
                await hostRun(ksconv, folder, ['--keys', 'aac', 'good.imd']);
                assert.ok(file.bytes.equals(readFileSync(join(folder, 'dos', 'C', 'SCENERY.A'))));
                assert.match(await page.screen(), /Drive selected = B\n/);
            } finally {
                await page.page.close();
            }
        });

        test('Tab order: images, screen, outcome and downloads, then the on-screen keys',
             async () => {
            const folder = caseFolder();
            const made = image.scenery('complete.imd')(folder);
            const page = await openPage();
            try {
                await page.attach(made.files);
                const walk = async (keys) => {
                    const seen = [];
                    for (const k of keys) {
                        await page.type([k]);
                        seen.push(await page.focused());
                    }
                    return seen;
                };
                assert.equal(await page.focused(), 'screen');
                assert.deepEqual(await walk([['Shift', 'Tab'], 'Tab', 'Tab', 'Tab', 'Tab']),
                                 ['images', 'screen', 'new-run', 'key:a', 'key:b']);
                await page.page.focus('#screen');
                await page.type(letters('aac').map((k) => k.web));
                await page.waitForRunEnd();
                // After the run the download is one Tab from the screen; the
                // on-screen keys, off now, are passed over.
                await page.page.focus('#screen');
                assert.deepEqual(await walk(['Tab', 'Tab', 'Tab', 'Tab']),
                                 ['download', 'report', 'new-run', '']);
            } finally {
                await page.page.close();
            }
        });

        test('the screen takes only the keys the dialogue uses, and only while a run waits',
             async () => {
            const folder = caseFolder();
            const made = image.scenery('complete.imd')(folder);
            // Shortcuts of the browser: none is the PC's, during a run or after it.
            const shortcuts = [
                {key: 'F6'}, {key: 'd', altKey: true}, {key: 'f', altKey: true}, {key: 'F1'},
                {key: 'F3'}, {key: 'F10'}, {key: 'F5'}, {key: 'Tab'},
                ...[...'jdhsouke'].map((k) => ({key: k, ctrlKey: true})),
                {key: 'r', ctrlKey: true}, {key: 'PageDown', ctrlKey: true},
                {key: 'I', ctrlKey: true, shiftKey: true}, {key: 'ArrowLeft', altKey: true},
                {key: 'ArrowUp'}, {key: 'a', metaKey: true},
            ];
            const none = shortcuts.map(() => false);
            const page = await openPage();
            try {
                // Before any image nothing runs: no key is the PC's.
                assert.deepEqual(await takenByScreen(page, [{key: 'a'}, {key: 'Enter'}]),
                                 [false, false]);
                await page.attach(made.files);
                assert.deepEqual(await takenByScreen(page, shortcuts), none);
                // A letter, Backspace, Enter and Esc are the PC's while it waits.
                assert.deepEqual(await takenByScreen(page, [{key: 'z'}, {key: 'Backspace'},
                                                            {key: 'Enter'}, {key: 'Escape'}]),
                                 [true, true, true, true]);
                await page.waitForRunEnd();
                assert.deepEqual(await takenByScreen(page, shortcuts), none);
            } finally {
                await page.page.close();
            }
        });

        test('the cursor blinks at a prompt without an animation, and stays off after the run',
             async () => {
            const folder = caseFolder();
            const made = image.scenery('complete.imd')(folder);
            const page = await openPage();
            // The cursor's underline, looked at every 100 ms for 1.3 s.
            const underlines = () => page.page.evaluate(() => new Promise((resolve) => {
                const seen = [];
                const timer = setInterval(() => {
                    seen.push(getComputedStyle(document.getElementById('cursor'))
                                  .borderBottomColor);
                    if (seen.length === 13) {
                        clearInterval(timer);
                        resolve([...new Set(seen)].sort());
                    }
                }, 100);
            }));
            try {
                await page.attach(made.files);
                // An animation would have the page's style worked out every frame.
                assert.deepEqual(await page.page.evaluate(() => document.getAnimations().length), 0);
                assert.deepEqual(await underlines(), ['rgb(192, 192, 192)', 'rgba(0, 0, 0, 0)']);
                await page.type(['Escape']);
                await page.waitForRunEnd();
                assert.deepEqual(await underlines(), ['rgba(0, 0, 0, 0)']);
            } finally {
                await page.page.close();
            }
        });

        test('no usable image: nothing runs and nothing is offered, as on the command line',
             async () => {
            const folder = caseFolder();
            const sizes = 360 * 1024;
            writeFileSync(join(folder, 'zeros.img'), Buffer.alloc(sizes));
            // Noise from a fixed seed: the same file on every run.
            const noise = Buffer.alloc(sizes);
            for (let i = 0, x = 0x2545f491; i < noise.length; ++i) {
                x ^= x << 13; x ^= x >>> 17; x ^= x << 5;
                noise[i] = x & 0xff;
            }
            writeFileSync(join(folder, 'noise.img'), noise);
            const page = await openPage();
            try {
                const nothingOffered = async () => {
                    assert.equal(await page.page.$('#download'), null);
                    assert.equal(await page.page.$('#report'), null);
                    assert.ok(await page.page.$$eval('#keys button', (all) =>
                        all.every((button) => button.disabled)));
                    await page.page.focus('#screen');
                    await page.type(letters('aac').map((k) => k.web));
                    assert.equal(await page.screen(), '');
                };
                // No image at all: the command line says so; the page asks for one.
                const none = await hostRun(ksconv, folder, ['--keys', 'aac']);
                assert.equal(none.status, 2);
                assert.match(none.stderr, /no disk image given/);
                assert.equal(await page.page.$eval('#no-image', (e) => e.hidden), false);
                assert.match(await page.text('#status'), /Choose a disk image/);
                assert.equal(await page.text('#summary'), '');
                await nothingOffered();
                for (const name of ['zeros.img', 'noise.img']) {
                    const host = await hostRun(ksconv, folder, ['--keys', 'aac', name]);
                    assert.equal(host.status, 2, host.stderr);
                    assert.equal(host.report, null);
                    const line = host.stderr.trim();
                    const at = line.indexOf(`${name}: `);
                    assert.ok(at >= 0, line);
                    await page.attach([join(folder, name)]);
                    assert.equal(await page.text('#summary'), `ksconv: ${line.slice(at)}`);
                    assert.equal(await page.page.$eval('#summary', (e) => e.className), 'bad');
                    assert.match(await page.text('#status'), /Nothing ran \(exit status 2\)/);
                    assert.match(await page.text('#drives'), new RegExp(`A: empty \\(${name}`));
                    // The refusal is said once, in the summary.
                    assert.equal(await page.page.$eval('#message', (e) => e.hidden), true);
                    await nothingOffered();
                }
            } finally {
                await page.page.close();
            }
        });

        test('a screen reader hears each prompt and the outcome, and keys named by their answers',
             async () => {
            const folder = caseFolder();
            const made = image.scenery('complete.imd')(folder);
            const host = await hostRun(ksconv, folder, ['--keys', 'aqac', 'complete.imd']);
            const page = await openPage();
            try {
                // Every new announcement is a node added to the polite region.
                await page.page.evaluate(() => {
                    window.announced = [];
                    new MutationObserver((changes) => {
                        for (const change of changes) {
                            for (const node of change.addedNodes) {
                                window.announced.push(node.textContent);
                            }
                        }
                    }).observe(document.getElementById('prompt'), {childList: true});
                });
                const regions = () => page.page.evaluate(() => ['prompt', 'summary'].map((id) => {
                    const element = document.getElementById(id);
                    return {live: element.getAttribute('aria-live'), text: element.textContent,
                            shown: !element.hidden && element.getClientRects().length > 0 ||
                                   element.textContent === '' &&
                                   getComputedStyle(element).display !== 'none'};
                }));
                // One heading of the page, one for each part; the screen a named text box.
                assert.deepEqual(await page.page.$$eval('h1, h2, h3', (all) =>
                    all.map((h) => `${h.tagName} ${h.textContent}`)),
                                 ['H1 ksconv', 'H2 Disk images', 'H2 The PC',
                                  'H3 Outcome and downloads']);
                assert.deepEqual(await page.page.$eval('#screen', (e) =>
                    [e.getAttribute('role'), e.getAttribute('aria-label')]),
                                 ['textbox', 'The PC\'s screen']);
                // Both live regions are there, and empty, before anything is said.
                assert.deepEqual(await regions(), [{live: 'polite', text: '', shown: true},
                                                   {live: 'polite', text: '', shown: true}]);
                const keyNames = () => page.page.$$eval('#keys button', (all) =>
                    all.map((button) => button.getAttribute('aria-label')));
                const said = async (count) => {
                    await page.page.waitForFunction((n) => window.announced.length >= n,
                                                    {timeout: 60000}, count);
                    return page.page.evaluate(() => window.announced.at(-1));
                };

                await page.attach(made.files);
                assert.match(await said(1),
                             /^Place your Kestrane Scenery Disk in any available drive, then type that drive's letter\. \(a\.\.p\)\. Esc = DOS exit\.$/);
                const drives = [...'abcdefghijklmnop'].map((l) => `${l}: drive ${l.toUpperCase()}`);
                assert.deepEqual(await keyNames(), [...drives, 'Esc: DOS exit']);
                if (browserName === 'chromium') {
                    // What the browser gives a screen reader: the names and the roles.
                    const tree = await page.page.accessibility.snapshot({interestingOnly: true});
                    const flat = [];
                    const walk = (node) => {
                        flat.push(`${node.role}: ${node.name}`);
                        (node.children ?? []).forEach(walk);
                    };
                    walk(tree);
                    for (const wanted of ['textbox: The PC\'s screen', 'button: a: drive A',
                                          'button: Esc: DOS exit', 'heading: The PC']) {
                        assert.ok(flat.includes(wanted), `${wanted} in ${flat.join('; ')}`);
                    }
                }

                await page.type(['a']);
                const menu = await said(2);
                assert.match(menu, /^Drive selected = A good disk operation Now, choose by letter the Scenery Disk/);
                // Each catalogue key is named as the screen lists its entry.
                const screen = await page.screen();
                const entries = [...'abcdefghijkl'].map((l) =>
                    `${l}: ${new RegExp(`(?:^|  |\\n)${l}\\. (.+?)(?:  |$)`, 'm').exec(screen)[1]}`);
                assert.equal(entries[2], 'c: Scenery Disk Gamma');
                const notHere = [...'mnop'].map((l) => `${l}: not a choice here`);
                assert.deepEqual(await keyNames(), [...entries, ...notHere, 'Esc: DOS exit']);
                // A wrong key: the refusal and the menu again are said anew.
                await page.type(['q']);
                assert.match(await said(3), /^Scenery Disk selected = Q Improper choice, try again\. Now, choose/);
                await page.type(['a']);
                assert.match(await said(4), /type the formatted drive letter onto which you would like to have your new scenery file stored:$/);
                assert.deepEqual(await keyNames(),
                                 [...drives.slice(0, 12), ...notHere, 'Esc: DOS exit']);
                // The outcome goes into the region that was there, empty, all along.
                assert.deepEqual((await regions())[1], {live: 'polite', text: '', shown: true});
                await page.type(['c']);
                await page.waitForRunEnd();
                assert.equal(await page.text('#summary'),
                             host.stderr.trim().split('\n').pop()
                                 .replace(/(wrote )dos\/([A-L])\//, '$1$2:'));
                assert.equal(await page.screen(), host.screen);
                // After the run no key answers anything.
                assert.deepEqual(await keyNames(), Array(17).fill(null));
            } finally {
                await page.page.close();
            }
        });

        for (const size of [{width: 360, height: 640}, {width: 390, height: 844}]) {
            test(`a phone ${size.width} x ${size.height}: text to read, keys in reach, the full screen a tap away`,
                 async () => {
                const folder = caseFolder();
                const made = image.scenery('complete.imd')(folder);
                const page = await openPage({...kPhone, ...size});
                try {
                    await page.attach(made.files);
                    const look = () => page.page.evaluate(() => {
                        const screen = document.getElementById('screen');
                        const inside = (rect, box) => rect.top >= box.top - 0.5 &&
                            rect.bottom <= box.bottom + 0.5 && rect.left >= box.left - 0.5 &&
                            rect.right <= box.right + 0.5;
                        const view = {top: 0, left: 0, bottom: innerHeight, right: innerWidth};
                        const cursor = document.getElementById('cursor').getBoundingClientRect();
                        // The rows the prompt's first line takes.
                        const text = screen.firstChild;
                        const at = text.textContent.indexOf('Place your Kestrane');
                        const range = document.createRange();
                        range.setStart(text, at);
                        range.setEnd(text, text.textContent.indexOf('\n', at));
                        return {
                            fontSize: parseFloat(getComputedStyle(screen).fontSize),
                            keysInView: [...document.querySelectorAll('#keys button')]
                                            .every((b) => inside(b.getBoundingClientRect(), view)),
                            cursorInView: inside(cursor, view) &&
                                          inside(cursor, screen.getBoundingClientRect()),
                            promptRows: new Set([...range.getClientRects()].map((r) => r.top)).size,
                            sideways: document.documentElement.scrollWidth > innerWidth ||
                                      screen.scrollWidth > screen.clientWidth,
                        };
                    });
                    const wrapped = await look();
                    assert.ok(wrapped.fontSize >= 12, `the screen's text is ${wrapped.fontSize} px`);
                    assert.ok(wrapped.keysInView, 'an on-screen key is out of view');
                    assert.ok(wrapped.cursorInView, 'the prompt is out of view');
                    assert.ok(wrapped.promptRows > 1, 'the lines do not wrap');
                    assert.equal(wrapped.sideways, false);
                    // The full 80-column screen: each line on one row, and back.
                    await page.page.tap('#full-screen');
                    const full = await look();
                    assert.equal(full.promptRows, 1);
                    assert.equal(full.sideways, false);
                    assert.equal(await page.page.$eval('#full-screen',
                                                       (e) => e.getAttribute('aria-pressed')), 'true');
                    await page.page.tap('#full-screen');
                    assert.deepEqual(await look(), wrapped);
                    // The keys are tapped where they stand; the run goes on.
                    await page.tap(['a']);
                    await page.waitForScreen('Drive selected = A');
                    assert.ok((await look()).cursorInView, 'the menu\'s prompt is out of view');
                } finally {
                    await page.page.close();
                }
            });
        }

        test('what the page says of images: the formats\' files, zips, a drop', async () => {
            const folder = caseFolder();
            const made = image.scenery('complete.imd')(folder);
            const other = image.scenery('other.td0')(folder);
            writeFileSync(join(folder, 'zipped.zip'),
                          storedZip({'complete.imd': readFileSync(made.files[0]),
                                     'notes.txt': Buffer.from('notes\n')}));
            const page = await openPage();
            try {
                // Each format with how its files are named.
                const formats = (await page.text('#formats')).replace(/^Formats: |\.$/g, '');
                const listed = formats.split(/, (?![^(]*\))/);
                assert.ok(listed.length >= 10, formats);
                for (const format of listed) assert.match(format, /^[^()]+ \(.*\.[a-z0-9]+.*\)$/);
                for (const extension of ['.imd', '.td0', '.dsk', '.mfi', '.scp', '.flux', '.a2r', '.zip']) {
                    assert.ok(formats.includes(extension), `${extension} in ${formats}`);
                }
                // A zip of another image: what a zip may hold, and what this one does.
                const host = await hostRun(ksconv, folder, ['--keys', '\\e', 'zipped.zip']);
                assert.equal(host.status, 2);
                const line = host.stderr.trim();
                await page.attach([join(folder, 'zipped.zip'), made.files[0]]);
                const shown = await page.text('#message');
                assert.equal(shown, line.slice(line.indexOf('zipped.zip: ')));
                assert.match(shown, /KryoFlux stream files.*none but complete\.imd, notes\.txt: unzip it/);
                // A drop after a choice: the chooser names what was dropped.
                await page.drop(other.files);
                assert.deepEqual(await page.page.$eval('#images', (e) =>
                    [...e.files].map((f) => f.name)), ['other.td0']);
                assert.match(await page.text('#drives'), /^A: other\.td0$/);
            } finally {
                await page.page.close();
            }
        });

        test('a first visit asks for each of the page\'s files once', async () => {
            const context = await browser.createBrowserContext();
            // A server of its own, which only this visit asks: pages of the
            // cases before may still ask the shared one.
            const own = await serveFolder(join(build, 'web'));
            const ownRequests = [];
            const page = await PageDriver.open(browser, own.url, downloads,
                                               (url) => ownRequests.push(url), undefined,
                                               undefined, context);
            try {
                // Once its service worker is active the page is kept for use
                // without a network: every file of it in the cache.
                const kept = await page.page.evaluate(async () => {
                    await navigator.serviceWorker.ready;
                    const held = [];
                    for (const name of await caches.keys()) {
                        const cache = await caches.open(name);
                        for (const request of await cache.keys()) {
                            held.push(new URL(request.url).pathname.slice(1));
                        }
                    }
                    return held.sort();
                });
                assert.deepEqual(kept, ['', ...kPageFiles.filter(
                    (name) => !['index.html', 'service_worker.js'].includes(name))].sort());
                const asked = own.requests;
                assert.ok(asked.includes('/ksconv.wasm'), asked.join(' '));
                assert.deepEqual(asked.filter((path, i) => asked.indexOf(path) !== i), [],
                                 `asked for twice: ${asked.join(' ')}`);
                for (const url of ownRequests) {
                    assert.ok(url.startsWith(own.url) || /^(blob|data):/.test(url), url);
                }
            } finally {
                await page.page.close();
                await context.close();
                own.close();
            }
        });

        test('New run by keyboard; installable, and offline the page and a run still work',
             async () => {
            const folder = caseFolder();
            const made = image.scenery('complete.imd')(folder);
            const host = await hostRun(ksconv, folder, ['--keys', 'agb', 'complete.imd']);
            const page = await openPage();
            try {
                await page.attach(made.files);
                await page.type(letters('agb').map((k) => k.web));
                await page.waitForRunEnd();
                // From the screen, Tab reaches the download, the report and "New
                // run"; Enter presses it.
                for (const next of ['download', 'report', 'new-run']) {
                    await page.type(['Tab']);
                    assert.equal(await page.focused(), next);
                }
                await page.clearScreen();
                await page.type(['Enter']);
                await page.waitForScreen('Esc = DOS exit.');
                assert.equal(await page.page.$('#download'), null);
                assert.match(await page.text('#drives'), /A: complete\.imd/);
                assert.equal(await page.focused(), 'screen');

                // Only Chromium's driver asks about installing and goes offline.
                if (browserName !== 'chromium') return;
                await page.page.evaluate(() => navigator.serviceWorker.ready);
                const session = await page.page.createCDPSession();
                const {installabilityErrors} = await session.send('Page.getInstallabilityErrors');
                assert.deepEqual(installabilityErrors, []);
                await page.page.setOfflineMode(true);
                await page.page.reload();
                await page.waitForReady();
                await page.attach(made.files);
                await page.type(letters('agb').map((k) => k.web));
                await page.waitForRunEnd();
                const file = await page.download('#download');
                assert.equal(file.name, 'SCENERY.H');
                assert.ok(file.bytes.equals(readFileSync(join(folder, host.report.file.path))));
                assert.equal(await page.screen(), host.screen);
            } finally {
                await page.page.setOfflineMode(false).catch(() => {});
                await page.page.close();
            }
        });

        for (const row of browserName === 'chromium' ? deviceCases : []) {
            test(`flux reader: ${row.name}`, async () => {
                const folder = caseFolder();
                image.scenery('disk.imd')(folder);
                // ksconv itself on the same simulated disk, keeping its flux.
                let host = null;
                if (row.status !== undefined) {
                    const pty = await ptyReader(tool('serve_greaseweazle'), join(folder, 'disk.imd'),
                                                row.args);
                    try {
                        host = await hostRun(ksconv, folder, ['--keys', row.keys, '--save-flux',
                                                              'kept.scp', `greaseweazle:${pty.path}`]);
                        host.device = `greaseweazle:${pty.path}`;
                        assert.equal(host.status, row.status, host.stderr);
                        assert.ok((await pty.state()).stopped);
                    } finally {
                        await pty.close();
                    }
                }
                const {page, reader} = await deviceRun(row, folder, host);
                try {
                    if (row.closeTab) {
                        // The page went mid-read: the drive is stopped all the same.
                        await waitUntil(async () => (await reader.state()).stopped);
                        const state = await reader.state();
                        assert.ok(state.reads > 0);
                        assert.deepEqual([state.motor, state.selected], [false, false]);
                        return;
                    }
                    assert.ok((await reader.state()).stopped);
                    if (row.refused) {
                        // The command line's refusal, the device named as the page names it.
                        const line = host.stderr.trim().replace(`${host.device}: `, 'greaseweazle: ');
                        assert.equal(await page.text('#summary'), line);
                        assert.match(await page.text('#status'), /Nothing ran \(exit status 2\)/);
                        assert.equal(await page.page.$('#report'), null);
                        return;
                    }
                    assert.equal(await page.page.$eval('#device-cancel', (e) => e.hidden), true);
                    assert.equal(await page.page.$eval('#device-progress', (e) => e.hidden), true);
                    const summary = await page.text('#summary');
                    const report = JSON.parse((await page.download('#report')).bytes.toString('utf8'));
                    if (row.cancel) {
                        // The reads after Cancel fail, saying why; what was read before stays.
                        assert.match(summary, /zero bytes after a read error at block \d+ \([^)]*: the read was cancelled in the page\)$/);
                        assert.equal(report.exitStatus, 1);
                        assert.ok(await page.page.$('#flux'));
                        return;
                    }
                    assert.equal(await page.screen(), host.screen);
                    // The summary is the host's, less what it says of its --save-flux file.
                    const hostLine = host.stderr.trim().split('\n').pop()
                                         .replace(/(wrote )dos\/([A-L])\//, '$1$2:')
                                         .replace(/; --save-flux [^;]*$/, '');
                    assert.equal(summary, hostLine);
                    const hostReport = structuredClone(host.report);
                    hostReport.summary = hostReport.summary.replace(/; --save-flux [^;]*$/, '');
                    for (const drive of hostReport.images) drive.path = 'greaseweazle';
                    assert.deepEqual(comparable(report), comparable(hostReport));
                    const written = host.report.file?.path;
                    if (written) {
                        const file = await page.download('#download');
                        assert.ok(file.bytes.equals(readFileSync(join(folder, written))),
                                  `${file.name} differs from the host's`);
                    } else {
                        assert.equal(await page.page.$('#download'), null);
                    }
                    // The flux kept: offered where the host keeps it, and read as an
                    // image, it converts as the host's does.
                    const kept = existsSync(join(folder, 'kept.scp'));
                    assert.equal(!!(await page.page.$('#flux')), kept);
                    if (kept) {
                        const flux = await page.download('#flux');
                        assert.equal(flux.name, 'greaseweazle.scp');
                        // Megabytes: the size's digits grouped in threes, as the browser would.
                        assert.equal(await page.text('#flux'),
                                     'Download the flux read, as a SuperCard Pro file ' +
                                     `(greaseweazle.scp, ${flux.bytes.length.toLocaleString('en')} bytes)`);
                        writeFileSync(join(folder, 'page.scp'), flux.bytes);
                        const fromHost = await hostRun(ksconv, folder, ['--keys', 'aac', 'kept.scp']);
                        const fromPage = await hostRun(ksconv, folder, ['--keys', 'aac', 'page.scp']);
                        assert.equal(fromPage.screen, fromHost.screen);
                        assert.equal(fromPage.status, fromHost.status);
                    }
                } finally {
                    await page?.page.close();
                    await reader.close();
                }
            });
        }

        // Where Web Serial is missing (Safari, older Firefox) or the page is not
        // a secure context, the reader's button is off and says why; made so
        // by a stand-in, since both browsers here have it on 127.0.0.1.
        const unavailable = [
            {name: 'no Web Serial', hide: () => delete Navigator.prototype.serial,
             why: /no Web Serial.*disk image.*ksconv greaseweazle/},
            {name: 'not a secure context',
             hide: () => Object.defineProperty(window, 'isSecureContext', {get: () => false}),
             why: /needs this page opened over https \(or from localhost\).*disk image.*ksconv greaseweazle/},
        ];
        for (const row of unavailable) {
            test(`flux reader, ${row.name}: the button says why, and images work as ever`,
                 async () => {
                const page = await openPage(undefined,
                                            (opened) => opened.evaluateOnNewDocument(row.hide));
                try {
                    assert.equal(await page.page.$eval('#read-device', (e) => e.disabled), true);
                    assert.match(await page.text('#device-why'), row.why);
                    assert.equal(await page.page.$eval('#read-device',
                                                       (e) => e.getAttribute('aria-describedby')),
                                 'device-why');
                    const folder = caseFolder();
                    await page.attach(image.scenery('complete.imd')(folder).files);
                    await page.type(letters('aac').map((k) => k.web));
                    await page.waitForRunEnd();
                    assert.match(await page.text('#summary'), /wrote C:SCENERY\.A: 130 blocks/);
                } finally {
                    await page.page.close();
                }
            });
        }

        test('flux reader: the button is on exactly where the browser has Web Serial', async () => {
            const page = await openPage();
            try {
                const has = await page.page.evaluate(() => 'serial' in navigator);
                assert.equal(await page.page.$eval('#read-device', (e) => e.disabled), !has);
                assert.equal(await page.page.$eval('#device-why', (e) => e.hidden), has);
            } finally {
                await page.page.close();
            }
        });
    });
}

// The page's own files, all it may ask for.
const kPageFiles = ['index.html', 'page.js', 'page.css', 'pc_worker.js', 'service_worker.js',
                    'serial_proxy.js', 'flux_reader.js', 'manifest.webmanifest', 'icon.svg',
                    'ksconv.js', 'ksconv.wasm'];

test('every request of the page stayed on 127.0.0.1', () => {
    assert.ok(pageRequests.length > 0);
    for (const url of pageRequests) {
        assert.ok(url.startsWith(server.url) || /^(blob|data):/.test(url), url);
    }
    for (const path of server.requests) {
        const name = path.slice(1);
        assert.ok(name === '' || kPageFiles.includes(name), path);
    }
});
