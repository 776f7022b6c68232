// The page reading a disk through its flux reader, in headless Chromium, from
// the simulated Greaseweazle behind the test's navigator.serial stand-in: the
// CPU time of the browser's processes per captured track against the drive's
// own time for it, and the longest main-thread task while reading. The
// stand-in's own work (hex text through the driver) is in the CPU figure too:
// it is an upper bound of the page's.
//
//   node bench/web_device_figures.mjs BUILD_FOLDER RUNS
import {execFileSync} from 'node:child_process';
import {mkdtempSync, readdirSync, readFileSync, rmSync} from 'node:fs';
import {tmpdir} from 'node:os';
import {join, resolve} from 'node:path';

import {launchChromium} from '../tests/browser/page_driver.mjs';
import {pageReader} from '../tests/browser/simulated_reader.mjs';
import {serveFolder} from '../tests/browser/static_server.mjs';

const [buildArgument, runsArgument] = process.argv.slice(2);
const build = resolve(buildArgument);
const runs = Number(runsArgument ?? 5);
// A track's first capture is two revolutions at 300 rpm; each read again adds two.
const kRevolutionMs = 200;

// CPU seconds used so far by `pid` and every process below it, by Chromium's
// process type: "browser" for the one without a --type (which also relays the
// driver's messages), "renderer" for the pages' (the page, its worker and the
// stand-in), and so on.
function treeCpuSeconds(pid) {
    const ticks = 100;  // USER_HZ
    const children = new Map();
    const own = new Map();
    for (const name of readdirSync('/proc').filter((n) => /^\d+$/.test(n))) {
        let stat;
        let command;
        try {
            stat = readFileSync(`/proc/${name}/stat`, 'utf8');
            command = readFileSync(`/proc/${name}/cmdline`, 'utf8');
        } catch {
            continue;
        }
        const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
        const parent = Number(fields[1]);
        const type = /--type=([a-z-]+)/.exec(command)?.[1] ?? 'browser';
        own.set(Number(name), {type, seconds: (Number(fields[11]) + Number(fields[12])) / ticks});
        if (!children.has(parent)) children.set(parent, []);
        children.get(parent).push(Number(name));
    }
    const byType = {all: 0};
    const walk = (at) => {
        const mine = own.get(at);
        if (mine) {
            byType[mine.type] = (byType[mine.type] ?? 0) + mine.seconds;
            byType.all += mine.seconds;
        }
        for (const child of children.get(at) ?? []) walk(child);
    };
    walk(pid);
    return byType;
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
const browser = await launchChromium(join(work, 'profile'));
const perTrack = [];
const rendererPerTrack = [];
const shareOfDrive = [];
const longest = [];
let captures = 0;
try {
    for (let run = 0; run < runs; ++run) {
        const page = await browser.newPage();
        const reader = await pageReader(page, join(build, 'tools', 'serve_greaseweazle'), disk, []);
        await page.evaluateOnNewDocument(() => {
            window.__longTasks = [];
            new PerformanceObserver((list) => {
                for (const entry of list.getEntries()) window.__longTasks.push(entry.duration);
            }).observe({type: 'longtask'});
        });
        await page.goto(server.url);
        await page.waitForFunction(() => document.getElementById('formats').textContent !== '');
        await page.click('#read-device');
        await page.waitForFunction(
            () => document.getElementById('screen').textContent.includes('Esc = DOS exit.'));
        await page.keyboard.press('a');
        await page.keyboard.press('a');
        await page.evaluate(() => {
            window.__longTasks = [];
        });
        const before = treeCpuSeconds(browser.process().pid);
        await page.keyboard.press('c');
        await page.waitForSelector('#report', {timeout: 120000});
        const after = treeCpuSeconds(browser.process().pid);
        const cpu = after.all - before.all;
        captures = (await reader.state()).reads;
        perTrack.push((cpu * 1000) / captures);
        rendererPerTrack.push((((after.renderer ?? 0) - (before.renderer ?? 0)) * 1000) / captures);
        shareOfDrive.push((cpu * 1000) / (captures * 2 * kRevolutionMs));
        longest.push(Math.max(0, ...(await page.evaluate(() => window.__longTasks))));
        await page.close();
        await reader.close();
    }
} finally {
    await browser.close();
    await server.close();
    rmSync(work, {recursive: true, force: true});
}
console.log(`Web page reading through its flux reader (simulated Greaseweazle, ${captures} ` +
            `captures of 2 revolutions a run, ${runs} runs)`);
console.log(`  browser CPU per captured track:     median ${median(perTrack).toFixed(1)} ms ` +
            `(min ${Math.min(...perTrack).toFixed(1)}, max ${Math.max(...perTrack).toFixed(1)})`);
console.log(`  of which the page's renderer:       median ${median(rendererPerTrack).toFixed(1)} ms ` +
            '(the page, its worker and the stand-in; the rest is the driver\'s relay)');
console.log(`  against the drive's time for it:    ${(100 * median(shareOfDrive)).toFixed(1)} % ` +
            `of ${2 * kRevolutionMs} ms   goal <= 5 % (stand-in's work included)`);
console.log(`  longest main-thread task reading:   median ${median(longest).toFixed(0)} ms ` +
            '(0: none over 50 ms)   goal <= 100 ms');
