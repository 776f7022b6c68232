// The page reading a disk through its flux reader, in headless Chromium: the
// CPU time of all the browser's processes per captured track against the
// drive's own time for it, split by process type and by the renderer's
// threads, and the longest main-thread task while reading. Twice over:
// - from the simulated Greaseweazle behind the tests' navigator.serial
//   stand-in, which reaches the simulator through a binary WebSocket and hands
//   the page no read larger than the bufferSize it opened the port with, as
//   Chromium does; its own work (the socket, the pieces joined) is in the
//   figure, in the renderer's main thread and the network service (a utility
//   process), where a real port's is in the browser process;
// - from the first run's exchange played back inside the page
//   (replayed_reader.mjs): no socket, no simulator, a read handed over when it
//   is asked for, so that the page's main thread and worker show what the page
//   itself costs.
// Each with the flux as fast as it can be read, and at a drive's pace, as a
// real board's stream comes. What the browser spends idle (measured before the
// read, the page settled and waiting for a choice) is taken off for the time
// the read lasts: headless Chromium's own ticking, whatever the page does.
// The figure runs from the run's first key to its report.
//
//   node bench/web_device_figures.mjs BUILD_FOLDER RUNS
import {execFileSync} from 'node:child_process';
import {mkdtempSync, readdirSync, readFileSync, rmSync} from 'node:fs';
import {tmpdir} from 'node:os';
import {join, resolve} from 'node:path';

import {launchChromium} from '../tests/browser/page_driver.mjs';
import {pageReader} from '../tests/browser/simulated_reader.mjs';
import {packTranscript, replayedReader} from './replayed_reader.mjs';
import {serveFolder} from '../tests/browser/static_server.mjs';

const [buildArgument, runsArgument] = process.argv.slice(2);
const build = resolve(buildArgument);
const runs = Number(runsArgument ?? 5);
// A track's first capture is two revolutions at 300 rpm; each read again adds two.
const kRevolutionMs = 200;
// A double-density track's stream as a Greaseweazle sends it while the disk
// turns: about 74 KB a revolution (two bytes a flux interval at 72 MHz).
const kDriveBytesPerMs = 370;
// How long the browser's own CPU is measured before each read, from how long
// after the page has loaded: at first the browser and the module's compiler
// are still at work.
const kSettleMs = 2000;
const kIdleMs = 3000;

// The parent and name a /proc stat line gives.
function statOf(line) {
    const fields = line.slice(line.lastIndexOf(')') + 2).split(' ');
    return {name: line.slice(line.indexOf('(') + 1, line.lastIndexOf(')')),
            parent: Number(fields[1])};
}

// The CPU time of every thread of `pid` and the processes below it, to the
// nanosecond (/proc/TID/schedstat: a process's stat counts in hundredths of
// a second, too coarse for a few seconds idle): a Map from thread ID to
// {groups, seconds}, where groups are "all", the Chromium process type
// ("browser" for the one without a --type, which also relays the driver's
// messages; "renderer" for the pages' (the page, its worker and the
// stand-in); "utility" for the network service, and so on) and, for a
// renderer's, "renderer " and the thread's name (the page's main thread is
// named after the program, "chromium"; its worker "DedicatedWorker thread").
function cpuSnapshot(pid) {
    const children = new Map();
    const types = new Map();
    for (const name of readdirSync('/proc').filter((n) => /^\d+$/.test(n))) {
        try {
            const {parent} = statOf(readFileSync(`/proc/${name}/stat`, 'utf8'));
            const command = readFileSync(`/proc/${name}/cmdline`, 'utf8');
            types.set(Number(name), /--type=([a-z-]+)/.exec(command)?.[1] ?? 'browser');
            if (!children.has(parent)) children.set(parent, []);
            children.get(parent).push(Number(name));
        } catch {
            continue;
        }
    }
    const threads = new Map();
    const walk = (at) => {
        const type = types.get(at);
        let tasks = [];
        try {
            tasks = readdirSync(`/proc/${at}/task`);
        } catch {}
        for (const tid of tasks) {
            try {
                const {name} = statOf(readFileSync(`/proc/${at}/task/${tid}/stat`, 'utf8'));
                const ns = Number(readFileSync(`/proc/${at}/task/${tid}/schedstat`, 'utf8')
                                      .split(' ')[0]);
                const groups = ['all', type];
                if (type === 'renderer') groups.push(`renderer ${name.replace(/[\d:]+$/, '').trim()}`);
                threads.set(tid, {groups, seconds: ns / 1e9});
            } catch {
                continue;
            }
        }
        for (const child of children.get(at) ?? []) walk(child);
    };
    walk(pid);
    return threads;
}

// CPU seconds by group spent between two snapshots: a thread new since the
// first counts from nothing; one gone by the second is not counted (few of
// Chromium's threads end while a page runs).
function cpuBetween(from, to) {
    const byGroup = {all: 0};
    for (const [tid, {groups, seconds}] of to) {
        const spent = seconds - (from.get(tid)?.seconds ?? 0);
        for (const group of groups) byGroup[group] = (byGroup[group] ?? 0) + spent;
    }
    return byGroup;
}

function median(values) {
    const sorted = [...values].sort((a, b) => a - b);
    const middle = Math.floor(sorted.length / 2);
    return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

const work = mkdtempSync(join(tmpdir(), 'ksconv-device-bench-'));
const disk = join(work, 'disk.imd');
execFileSync(join(build, 'tools', 'make_scenery_image'), ['--type', 'imd', '--out', disk]);
const server = await serveFolder(join(build, 'web'));
const driveMs = 2 * kRevolutionMs;

// Chromium does work of its own about half a minute after it starts (its
// databases opened, a garbage collection in the renderer of its own pages):
// some 100 ms of CPU, which fell inside a read and was counted as the page's.
// Each run's browser is started ahead, while the runs before it read, and
// used once it has been up that long. (Only the run's own browser, its
// processes and threads, is measured.)
const kBrowserWarmMs = 45000;
const kBrowsersAhead = 2;
const launched = [];
let browsers = 0;
function launchAhead() {
    // The driver does not watch the page's network: it would be sent every
    // frame of the stand-in's socket, which no real port costs.
    launched.push({browser: launchChromium(join(work, `profile${++browsers}`),
                                           {networkEnabled: false}),
                   at: performance.now()});
}
async function warmBrowser() {
    while (launched.length < kBrowsersAhead) launchAhead();
    const {browser, at} = launched.shift();
    launchAhead();
    const left = at + kBrowserWarmMs - performance.now();
    if (left > 0) await new Promise((resolve) => setTimeout(resolve, left));
    return browser;
}

// One run read through the reader `makeReader(page)` gives:
// {figures: CPU ms per captured track by process type, longest, captures, openings}.
// Each run has a browser of its own, so that nothing an earlier one left
// running (or a process of it ending) counts in its figures.
async function readOnce(makeReader) {
    const browser = await warmBrowser();
    const page = await browser.newPage();
    const reader = await makeReader(page);
    try {
        await page.evaluateOnNewDocument(() => {
            window.__longTasks = [];
            new PerformanceObserver((list) => {
                for (const entry of list.getEntries()) window.__longTasks.push(entry.duration);
            }).observe({type: 'longtask'});
        });
        await page.goto(server.url);
        await page.waitForFunction(() => document.getElementById('formats').textContent !== '');
        // The browser's own CPU while the page, settled, waits for a choice:
        // taken off the figure for the time the read lasts.
        const pid = browser.process().pid;
        await new Promise((resolve) => setTimeout(resolve, kSettleMs));
        const idleFrom = cpuSnapshot(pid);
        const idleStart = performance.now();
        await new Promise((resolve) => setTimeout(resolve, kIdleMs));
        const idle = cpuBetween(idleFrom, cpuSnapshot(pid));
        const idleSeconds = (performance.now() - idleStart) / 1000;
        await page.click('#read-device');
        await page.waitForFunction(
            () => document.getElementById('screen').textContent.includes('Esc = DOS exit.'));
        // From the first key to the report: every capture of the run.
        const capturesBefore = (await reader.state()).reads;
        const requestsBefore = await reader.requests();
        await page.evaluate(() => {
            window.__longTasks = [];
        });
        const before = cpuSnapshot(pid);
        const start = performance.now();
        await page.keyboard.press('a');
        await page.keyboard.press('a');
        await page.keyboard.press('c');
        await page.waitForSelector('#report', {timeout: 300000});
        await page.waitForSelector('#flux');
        // The tasks the end of the run left queued (the files offered, the report shown).
        await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 200)));
        const spent = cpuBetween(before, cpuSnapshot(pid));
        const seconds = (performance.now() - start) / 1000;

        const captures = (await reader.state()).reads - capturesBefore;
        const requests = (await reader.requests()) - requestsBefore;
        const mismatch = await reader.mismatch?.();
        if (mismatch) throw new Error(`the page did not run as the transcript did: ${mismatch}`);
        const figures = {};
        const idlePerCapture = {};
        for (const type of new Set([...Object.keys(idle), ...Object.keys(spent)])) {
            idlePerCapture[type] = ((idle[type] ?? 0) / idleSeconds) * seconds * 1000 / captures;
            figures[type] = ((spent[type] ?? 0) * 1000) / captures - idlePerCapture[type];
        }
        return {figures, idle: idlePerCapture, captures, msPerCapture: (seconds * 1000) / captures,
                requestsPerCapture: requests / captures,
                longest: Math.max(0, ...(await page.evaluate(() => window.__longTasks))),
                openings: await page.evaluate(() => window.ksconvPortOpenings)};
    } finally {
        await page.close();
        await reader.close();
        await browser.close();
    }
}

function report(title, results) {
    const typeOf = (type) => results.map((result) => result.figures[type] ?? 0);
    const all = typeOf('all');
    const longest = results.map((result) => result.longest);
    const idle = results.map((result) => result.idle.all);
    const pace = results.map((result) => result.msPerCapture);
    const requests = results.map((result) => result.requestsPerCapture);
    console.log(`  ${title} a capture every ${median(pace).toFixed(0)} ms, ` +
                `${median(requests).toFixed(0)} requests of the port each (reads, writes)`);
    console.log(`    browser CPU per captured track:   median ${median(all).toFixed(1)} ms ` +
                `(min ${Math.min(...all).toFixed(1)}, max ${Math.max(...all).toFixed(1)}), ` +
                `besides ${median(idle).toFixed(1)} ms the idle browser spends meanwhile`);
    // Figures under half a millisecond either way are left out: idle noise.
    const types = Object.keys(results[0].figures)
                      .filter((type) => type !== 'all' && Math.abs(median(typeOf(type))) >= 0.5)
                      .sort((a, b) => median(typeOf(b)) - median(typeOf(a)));
    for (const type of types) {
        const name = type.replace(/^renderer chromium$/, 'renderer main thread')
                         .replace(/^renderer DedicatedWorker$/, 'renderer worker (the PC)');
        console.log(`      ${`${name}:`.padEnd(30)} median ${median(typeOf(type)).toFixed(1)} ms`);
    }
    const own = results.map((result) => (result.figures['renderer chromium'] ?? 0) +
                                        (result.figures['renderer DedicatedWorker'] ?? 0));
    console.log(`    the page's main thread and worker: median ${median(own).toFixed(1)} ms, ` +
                `${(100 * median(own) / driveMs).toFixed(1)} % of the drive's time`);
    console.log(`    against the drive's time for it:  ${(100 * median(all) / driveMs).toFixed(1)} % ` +
                `of ${driveMs} ms   goal <= 5 %`);
    console.log(`    longest main-thread task reading: median ${median(longest).toFixed(0)} ms, ` +
                `max ${Math.max(...longest).toFixed(0)} ms (0: none over 50 ms)   goal <= 100 ms`);
}

try {
    const quick = [];
    const paced = [];
    const replayedQuick = [];
    const replayedPaced = [];
    const simulated = (bytesPerMs, transcript) => (page) => pageReader(
        page, server, join(build, 'tools', 'serve_greaseweazle'), disk, [],
        {bytesPerMs, transcript});
    const replayed = (bytesPerMs) => (page) => replayedReader(page, server, packed, {bytesPerMs});
    // The first run's exchange is the one played back.
    const transcript = [];
    quick.push(await readOnce(simulated(0, transcript)));
    const packed = packTranscript(transcript);
    for (let run = 1; run < runs; ++run) quick.push(await readOnce(simulated(0)));
    for (let run = 0; run < runs; ++run) paced.push(await readOnce(simulated(kDriveBytesPerMs)));
    for (let run = 0; run < runs; ++run) replayedQuick.push(await readOnce(replayed(0)));
    for (let run = 0; run < runs; ++run) {
        replayedPaced.push(await readOnce(replayed(kDriveBytesPerMs)));
    }
    const sizes = [...new Set(quick[0].openings.map((opening) => opening.bufferSize))].join(', ');
    console.log(`Web page reading through its flux reader (simulated Greaseweazle, ` +
                `${quick[0].captures} captures of 2 revolutions a run, ${runs} runs each way)`);
    console.log(`  the page opened the port with bufferSize ${sizes}; the stand-in reads no more ` +
                'at once');
    console.log('  (renderer: the page, its worker and the stand-in; browser: the driver\'s ' +
                'requests; utility: the network service, the stand-in\'s socket)');
    report('the flux as fast as the simulator gives it:', quick);
    report(`the flux at a drive's pace (${kDriveBytesPerMs} bytes a millisecond):`, paced);
    console.log('  the same exchange played back inside the page (no socket, no simulator): ' +
                'the page\'s own CPU');
    report('the flux as fast as the page reads:', replayedQuick);
    report(`the flux at a drive's pace (${kDriveBytesPerMs} bytes a millisecond):`, replayedPaced);
} finally {
    for (const {browser} of launched) await (await browser).close();
    await server.close();
    rmSync(work, {recursive: true, force: true});
}
