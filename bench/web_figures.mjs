// The page's figures in headless Chromium: from navigation to the first
// prompt, and from the keys to the download link, each the median of
// repeated loads; the host program's whole run for comparison; the longest
// task of the page's main thread while an 18 MB .scp (the shared KryoFlux
// set rewritten) is read and mounted; from choosing each shared hostile zip
// to its refusal (its memory is measured natively, by page_zip_bench); the
// size of the page's files.
//
//   node bench/web_figures.mjs BUILD_FOLDER IMAGE RUNS [SHARED_FOLDER]
import {execFileSync} from 'node:child_process';
import {existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync} from 'node:fs';
import {tmpdir} from 'node:os';
import {join, resolve} from 'node:path';
import {gzipSync} from 'node:zlib';

import {launchChromium} from '../tests/browser/page_driver.mjs';
import {serveFolder} from '../tests/browser/static_server.mjs';

const [buildArgument, image, runsArgument, sharedArgument] = process.argv.slice(2);
const build = resolve(buildArgument);
const runs = Number(runsArgument ?? 10);
const web = join(build, 'web');
const kKeyPauseMs = 150;

function median(values) {
    const sorted = [...values].sort((a, b) => a - b);
    const middle = Math.floor(sorted.length / 2);
    return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

function spread(values) {
    return `median ${median(values).toFixed(1)} ms (min ${Math.min(...values).toFixed(1)}, ` +
           `max ${Math.max(...values).toFixed(1)}, ${values.length} runs)`;
}

// Notes, in the page's own clock (milliseconds from navigation), when the
// page is ready for an image (it lists the formats), when the first prompt
// shows, when each key goes down and when the download link appears.
function installProbes() {
    window.__keyTimes = [];
    window.addEventListener('keydown', () => window.__keyTimes.push(performance.now()), true);
    document.addEventListener('DOMContentLoaded', () => {
        const screen = document.getElementById('screen');
        new MutationObserver(() => {
            if (window.__firstPrompt === undefined &&
                screen.textContent.includes('Esc = DOS exit.')) {
                window.__firstPrompt = performance.now();
            }
            if (window.__menu === undefined && screen.textContent.includes('from the list below')) {
                window.__menu = performance.now();
            }
        }).observe(screen, {childList: true, characterData: true, subtree: true});
        new MutationObserver(() => {
            if (window.__ready === undefined) window.__ready = performance.now();
        }).observe(document.getElementById('formats'), {childList: true});
        new MutationObserver(() => {
            if (window.__download === undefined && document.getElementById('download')) {
                window.__download = performance.now();
            }
        }).observe(document.getElementById('results'), {childList: true});
    });
}

// Notes the page's main-thread tasks longer than 50 ms, and when the drives
// list appears.
function installTaskProbe() {
    window.__longTasks = [];
    new PerformanceObserver((list) => {
        for (const entry of list.getEntries()) window.__longTasks.push(entry.duration);
    }).observe({type: 'longtask'});
}

const work = mkdtempSync(join(tmpdir(), 'ksconv-web-bench-'));
const sharedZip = resolve(sharedArgument ?? '../shared',
                          'reference-images/sector_test_360k_kryoflux.zip');
const scp = join(work, 'reference.scp');
if (existsSync(sharedZip)) {
    execFileSync(join(build, 'tools', 'make_flux_image'),
                 ['--in', sharedZip, '--out', scp, '--format', 'scp']);
}
const hostileFolder = resolve(sharedArgument ?? '../shared', 'hostile-images');
const hostileZips = existsSync(hostileFolder)
    ? readdirSync(hostileFolder).filter((name) => name.startsWith('zip-')).sort() : [];
const refusals = new Map();  // name: times
const server = await serveFolder(web);
const browser = await launchChromium(join(work, 'profile'));
const firstPrompt = [];
const thirdKeyToLink = [];
const firstKeyToMenu = [];
const conversion = [];
const mountLongest = [];
const mountTime = [];
try {
    for (let run = 0; existsSync(scp) && run < Math.min(runs, 5); ++run) {
        const page = await browser.newPage();
        await page.evaluateOnNewDocument(installTaskProbe);
        await page.goto(server.url);
        await page.waitForFunction(() => document.getElementById('formats').textContent !== '');
        await page.evaluate(() => {
            window.__longTasks = [];
            document.getElementById('screen').textContent = '';
        });
        const start = Date.now();
        await (await page.$('#images')).uploadFile(scp);
        await page.waitForFunction(
            () => document.getElementById('drives').textContent.startsWith('A: ') &&
                  document.getElementById('screen').textContent.includes('Esc = DOS exit.'),
            {timeout: 60000});
        mountTime.push(Date.now() - start);
        const tasks = await page.evaluate(() => window.__longTasks);
        mountLongest.push(Math.max(0, ...tasks));
        await page.close();
    }
    // Each shared hostile zip alone, through the page's own zip reader: from
    // the choice to the drive shown empty with it refused.
    for (const name of hostileZips) {
        const times = [];
        refusals.set(name, times);
        for (let run = 0; run < Math.min(runs, 5); ++run) {
            const page = await browser.newPage();
            await page.goto(server.url);
            await page.waitForFunction(
                () => document.getElementById('formats').textContent !== '');
            const start = Date.now();
            await (await page.$('#images')).uploadFile(join(hostileFolder, name));
            await page.waitForFunction(
                (refused) => document.getElementById('drives').textContent.includes(refused),
                {timeout: 60000}, `(${name} refused)`);
            times.push(Date.now() - start);
            await page.close();
        }
    }
    for (let run = 0; run < runs; ++run) {
        const page = await browser.newPage();
        await page.evaluateOnNewDocument(installProbes);
        await page.goto(server.url);
        await page.waitForFunction(() => window.__ready !== undefined);
        firstPrompt.push(await page.evaluate(() => window.__ready));

        await (await page.$('#images')).uploadFile(image);
        await page.waitForFunction(
            () => document.getElementById('drives').textContent.startsWith('A: ') &&
                  document.getElementById('screen').textContent.includes('Esc = DOS exit.'));
        // Keys as a person types them, a moment apart, once the run waits for them.
        for (const key of 'aac') {
            await new Promise((done) => setTimeout(done, kKeyPauseMs));
            await page.keyboard.press(key);
        }
        await page.waitForFunction(() => window.__download !== undefined);
        const [keys, menu, link] =
            await page.evaluate(() => [window.__keyTimes, window.__menu, window.__download]);
        thirdKeyToLink.push(link - keys[2]);
        firstKeyToMenu.push(menu - keys[0]);
        conversion.push(menu - keys[0] + link - keys[2]);
        await page.close();
    }
} finally {
    await browser.close();
    await server.close();
}

// The host program's whole run on the same image and keys: process start,
// image load, read phase and writer.
const host = [];
for (let run = 0; run < runs; ++run) {
    const out = join(work, `out${run}`);
    execFileSync('mkdir', ['-p', out]);
    const start = process.hrtime.bigint();
    execFileSync(join(build, 'ksconv'), ['--keys', 'aac', '--dir', `C=${out}`, image]);
    host.push(Number(process.hrtime.bigint() - start) / 1e6);
}
rmSync(work, {recursive: true, force: true});

console.log(`Web page in headless Chromium (${image}; keys ${kKeyPauseMs} ms apart)`);
console.log(`  navigation to ready for an image:   ${spread(firstPrompt)}   goal < 1000 ms`);
console.log(`  third key to the download link:     ${spread(thirdKeyToLink)}`);
console.log(`  first key to the menu (read phase): ${spread(firstKeyToMenu)}`);
console.log(`  conversion (both of the above):     ${spread(conversion)}`);
console.log(`  host ksconv, whole run (aac):       ${spread(host)}`);
if (mountLongest.length > 0) {
    console.log(`  18 MB .scp, choice to first prompt: ${spread(mountTime)}`);
    console.log(`  longest main-thread task meanwhile: ${spread(mountLongest)}   goal <= 100 ms` +
                ' (0: none over 50 ms)');
} else {
    console.log(`  18 MB .scp: skipped (${sharedZip} is missing)`);
}
for (const [name, times] of refusals) {
    const size = statSync(join(hostileFolder, name)).size;
    console.log(`  ${name} (${size} bytes), choice to refusal: ${spread(times)}` +
                '   goal < 500 ms');
}
if (hostileZips.length === 0) {
    console.log(`  hostile zips: skipped (none in ${hostileFolder})`);
}
console.log(`  ratio page conversion / host run:   ${(median(conversion) / median(host)).toFixed(2)}` +
            '   goal <= 3');
let total = 0;
let compressed = 0;
for (const name of readdirSync(web).sort()) {
    const bytes = readFileSync(join(web, name));
    total += statSync(join(web, name)).size;
    compressed += gzipSync(bytes).length;
    console.log(`  ${name.padEnd(12)} ${String(bytes.length).padStart(8)} bytes`);
}
console.log(`  page files in all: ${total} bytes (${(total / 1024).toFixed(0)} KiB; ` +
            `${(compressed / 1024).toFixed(0)} KiB gzipped)   goal <= 1 MiB`);
