// ksconv's page in headless Chromium against the host program: the same image
// and the same keys give the same screen, the same scenery file and the same
// report, and the page asks nothing of any address but 127.0.0.1.
import assert from 'node:assert/strict';
import {execFileSync} from 'node:child_process';
import {copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync}
    from 'node:fs';
import {tmpdir} from 'node:os';
import {basename, join, resolve} from 'node:path';
import {after, before, test} from 'node:test';

import {hostRun} from './host_run.mjs';
import {launchChromium, PageDriver} from './page_driver.mjs';
import {serveFolder} from './static_server.mjs';

const build = resolve(process.env.KSCONV_BINARY_DIR ?? 'build');
const ksconv = join(build, 'ksconv');
const makeImage = join(build, 'tools', 'make_scenery_image');

// Keys as the page gets them (puppeteer key names) and as ksconv --keys takes them.
const key = {
    esc: {web: 'Escape', host: '\\e'},
    enter: {web: 'Enter', host: '\\r'},
    backspace: {web: 'Backspace', host: '\\b'},
    up: {web: 'ArrowUp', host: '\\0'},
    f1: {web: 'F1', host: '\\0'},
    ctrlC: {web: ['Control', 'c'], host: '\\x03'},
    ctrlG: {web: ['Control', 'g'], host: '\\x07'},
};
const letters = (text) => [...text].map((c) => ({web: c, host: c === '\\' ? '\\\\' : c}));

let work;
let server;
let browser;
const pageRequests = [];  // every URL any page asked for

before(async () => {
    work = mkdtempSync(join(tmpdir(), 'ksconv-browser-'));
    server = await serveFolder(join(build, 'web'));
    browser = await launchChromium(join(work, 'profile'));
});

after(async () => {
    await browser?.close();
    await server?.close();
    if (work) rmSync(work, {recursive: true, force: true});
});

let caseNumber = 0;

// A fresh folder for one case, with the images made there.
function caseFolder() {
    const folder = join(work, `case${++caseNumber}`);
    mkdirSync(join(folder, 'downloads'), {recursive: true});
    return folder;
}

function makeScenery(folder, name, ...options) {
    const type = name.endsWith('.td0') ? 'tele' : name.endsWith('.dsk') ? 'edsk' : 'imd';
    execFileSync(makeImage, ['--type', type, '--out', join(folder, name), ...options]);
    return join(folder, name);
}

async function openPage(folder) {
    return PageDriver.open(browser, server.url, join(folder, 'downloads'),
                           (url) => pageRequests.push(url));
}

// The report without what depends on the machine and the moment: every path,
// also in a summary, becomes its last part, and the time of the run goes.
function comparable(report) {
    const copy = structuredClone(report);
    delete copy.time;
    const walk = (value) => {
        if (value === null || typeof value !== 'object') return;
        for (const [name, inner] of Object.entries(value)) {
            if (name === 'path' && typeof inner === 'string') value[name] = basename(inner);
            else if (name === 'summary' && typeof inner === 'string') {
                value[name] = inner.replace(/[^\s:]*\//g, '');
            } else walk(inner);
        }
    };
    walk(copy);
    return copy;
}

// Runs `images` (drive A first) with `keys` on the host and in the page and
// compares everything the two show and write.
async function compareRun(images, keys, {expectFile}) {
    const folder = caseFolder();
    const paths = images.map(([name, ...options]) => makeScenery(folder, name, ...options));
    const drives = paths.flatMap((path, i) => ['--drive', `${'ABCDEFGHIJKLMNOP'[i]}=${basename(path)}`]);
    const host = await hostRun(ksconv, folder, ['--keys', keys.map((k) => k.host).join(''), ...drives]);
    assert.ok(host.report, `the host program did not run: ${host.stderr}`);

    const page = await openPage(folder);
    try {
        await page.attach(paths);
        await page.type(keys.map((k) => k.web));
        await page.waitForRunEnd();
        const screen = await page.screen();
        assert.equal(screen, host.screen);

        const report = JSON.parse((await page.download('#report')).bytes.toString('utf8'));
        assert.deepEqual(comparable(report), comparable(host.report));

        const written = host.report.file?.path;
        assert.equal(Boolean(written), expectFile, 'whether the host wrote a file');
        if (expectFile) {
            const file = await page.download('#download');
            assert.equal(file.name, basename(written));
            assert.ok(file.bytes.equals(readFileSync(join(folder, written))),
                      `${file.name} differs from the host's`);
        } else {
            assert.equal(await page.page.$('#download'), null);
        }
        return screen;
    } finally {
        await page.page.close();
    }
}

test('a complete disk converts as on the host', async () => {
    await compareRun([['complete.imd']], letters('aac'), {expectFile: true});
});

test('a TeleDisk disk in drive B, entry l onto drive L', async () => {
    await compareRun([['other.imd'], ['complete.td0']], letters('bll'), {expectFile: true});
});

test('a disk with a missing block gives disk error and the file the host writes', async () => {
    await compareRun([['missing.imd', '--missing-block', '40']], letters('aka'),
                     {expectFile: true});
});

test('Esc at each prompt ends the run without a file', async () => {
    for (const before of ['', 'a', 'ab']) {
        await compareRun([['complete.dsk']], [...letters(before), key.esc], {expectFile: false});
    }
});

test('improper and extended keys are echoed and refused as on the host', async () => {
    // The last prompt's attempts stay on the screen: control codes show as glyphs there.
    const keys = [
        ...letters('1q{'), key.up, ...letters('a'), key.f1, ...letters('m'), ...letters('C'),
        ...letters('p'), key.enter, key.backspace, key.ctrlC, key.ctrlG, key.up, ...letters('d'),
    ];
    const screen = await compareRun([['complete.imd']], keys, {expectFile: true});
    assert.match(screen, /stored: Drive selected = ♥\nImproper choice/);
    // The extended key's echo stops at the label; the message runs past column 80.
    assert.match(screen, /stored: Drive selected = Improper choice, try\n again\.\n/);
});

test('a hostile image is refused with its message and the page stays usable', async () => {
    const folder = caseFolder();
    const good = makeScenery(folder, 'good.imd');
    const truncated = join(folder, 'truncated.imd');
    writeFileSync(truncated, readFileSync(good).subarray(0, 700));
    const notAnImage = join(folder, 'notes.txt');
    writeFileSync(notAnImage, 'not a disk image\n');
    // The page copies in no more than the PC reads; the PC refuses the rest.
    const oversized = join(folder, 'oversized.img');
    writeFileSync(oversized, Buffer.alloc(16 * 1024 * 1024 + 4096));
    const hostile = [truncated, notAnImage, oversized];
    const shared = resolve(process.env.KSCONV_SHARED_DIR ?? '../shared', 'hostile-images');
    if (existsSync(join(shared, 'td0-rle-count-wraps.td0'))) {
        hostile.push(join(shared, 'td0-rle-count-wraps.td0'));
    }

    const page = await openPage(folder);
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
            const hostMessage = line.slice(at);

            await page.attach([local, good]);
            assert.equal(await page.text('#message'), hostMessage);
            const drives = await page.text('#drives');
            assert.match(drives, new RegExp(`A: empty \\(${basename(path).replace('.', '\\.')} refused\\)`));
            assert.match(drives, /B: good\.imd/);
        }
        // The page goes on: the good image in drive B converts.
        await page.type(letters('bac').map((k) => k.web));
        await page.waitForRunEnd();
        const file = await page.download('#download');
        const host = await hostRun(ksconv, folder, ['--keys', 'aac', 'good.imd']);
        assert.ok(file.bytes.equals(readFileSync(join(folder, 'dos', 'C', 'SCENERY.A'))));
        assert.match(await page.screen(), /Drive selected = B\n/);
    } finally {
        await page.page.close();
    }
});

test('after loading, a new run works offline', async () => {
    const folder = caseFolder();
    const image = makeScenery(folder, 'complete.imd');
    const host = await hostRun(ksconv, folder, ['--keys', 'agb', 'complete.imd']);
    const page = await openPage(folder);
    try {
        await page.page.setOfflineMode(true);
        await page.attach([image]);
        await page.type(letters('agb').map((k) => k.web));
        await page.waitForRunEnd();
        const file = await page.download('#download');
        assert.equal(file.name, 'SCENERY.H');
        assert.ok(file.bytes.equals(readFileSync(join(folder, host.report.file.path))));
        assert.equal(await page.screen(), host.screen);

        // The button starts another run on a fresh machine with the same drives.
        await page.page.click('#new-run');
        await page.waitForScreen('Esc = DOS exit.');
        assert.equal(await page.page.$('#download'), null);
        assert.match(await page.text('#drives'), /A: complete\.imd/);
    } finally {
        await page.page.setOfflineMode(false);
        await page.page.close();
    }
});

test('every request of the page stayed on 127.0.0.1', () => {
    assert.ok(pageRequests.length > 0);
    for (const url of pageRequests) {
        assert.ok(url.startsWith(server.url) || /^(blob|data):/.test(url), url);
    }
    for (const path of server.requests) {
        assert.match(path, /^\/(|index\.html|page\.js|page\.css|ksconv\.js|ksconv\.wasm)$/, path);
    }
});
