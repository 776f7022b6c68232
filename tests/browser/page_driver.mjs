// Headless Chromium and Firefox on the page: attaching or dropping images,
// typing keys or tapping the on-screen ones, reading the screen and fetching
// what the page offers for download.
import {existsSync, readdirSync, readFileSync, rmSync} from 'node:fs';
import {basename} from 'node:path';
import puppeteer from 'puppeteer-core';

import {trimScreen} from './host_run.mjs';

export const kChromiumFlags = [
    '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync',
];

// The browsers the page is tried in, each with what launches it.
export const kBrowsers = {
    chromium: process.env.KSCONV_CHROMIUM ?? '/usr/bin/chromium',
    firefox: process.env.KSCONV_FIREFOX ?? '/usr/bin/firefox-esr',
};

// Launches `name` (a key of kBrowsers) saving every download into
// `downloadFolder`; Chromium takes more puppeteer.launch `options`.
export async function launchBrowser(name, userDataDir, downloadFolder, options = {}) {
    if (name === 'firefox') {
        return puppeteer.launch({
            browser: 'firefox',
            executablePath: kBrowsers.firefox,
            headless: true,
            extraPrefsFirefox: {
                'browser.download.dir': downloadFolder,
                'browser.download.folderList': 2,
                'browser.download.useDownloadDir': true,
                'browser.download.always_ask_before_handling_new_types': false,
                'browser.download.start_downloads_in_tmp_dir': false,
                'browser.helperApps.neverAsk.saveToDisk':
                    'application/octet-stream,application/json',
                'network.proxy.type': 0,
            },
        });
    }
    const browser = await puppeteer.launch({
        browser: 'chrome',
        executablePath: kBrowsers.chromium,
        headless: true,
        userDataDir,
        args: kChromiumFlags,
        ...options,
    });
    browser.ksconvDownloads = downloadFolder;
    return browser;
}

// Chromium for the benchmarks; `options` go to puppeteer.launch.
export function launchChromium(userDataDir, options = {}) {
    return launchBrowser('chromium', userDataDir, userDataDir, options);
}

function sleep(ms) {
    return new Promise((resolve) => setTimeout(resolve, ms));
}

export class PageDriver {
    constructor(page, downloadFolder) {
        this.page = page;
        this.downloadFolder = downloadFolder;
    }

    // Opens the page at `viewport` (puppeteer's viewport) in `context` (a
    // browser context, the browser's default one when not given);
    // `noteRequest` hears the URL of every request it makes; `prepare(page)`,
    // when given, is awaited before the page loads.
    static async open(browser, url, downloadFolder, noteRequest, viewport, prepare, context) {
        const page = await (context ?? browser).newPage();
        if (prepare) await prepare(page);
        page.on('request', (request) => noteRequest(request.url()));
        if (browser.ksconvDownloads) {
            const session = await page.createCDPSession();
            await session.send('Browser.setDownloadBehavior',
                               {behavior: 'allow', downloadPath: downloadFolder});
        }
        await page.setViewport(viewport ?? {width: 1280, height: 800});
        const driver = new PageDriver(page, downloadFolder);
        await page.goto(url);
        await driver.waitForReady();
        return driver;
    }

    // Waits until the page can take images: it lists the formats it reads.
    async waitForReady() {
        await this.page.waitForFunction(
            () => document.getElementById('formats').textContent !== '', {timeout: 60000});
    }

    // The screen as text: its lines without trailing blanks.
    async screen() {
        return trimScreen(await this.page.$eval('#screen', (element) => element.textContent));
    }

    async waitForScreen(text) {
        await this.page.waitForFunction(
            (wanted) => document.getElementById('screen').textContent.includes(wanted),
            {timeout: 60000}, text);
    }

    // Clears the screen and the summary, so that what the next run shows is
    // told from what the last one did.
    async clearScreen() {
        await this.page.evaluate(() => {
            document.getElementById('screen').textContent = '';
            document.getElementById('summary').textContent = '';
        });
    }

    // Waits for the first prompt of a run, or for the summary of a run that
    // could not start.
    async waitForStart() {
        await this.page.waitForFunction(
            () => document.getElementById('screen').textContent.includes('Esc = DOS exit.') ||
                  document.getElementById('summary').textContent !== '',
            {timeout: 60000});
    }

    // Attaches image files through the chooser: the first to drive A, the
    // next to B, and so on. Resolves once the new run shows its first prompt,
    // or the summary says that nothing could run.
    async attach(paths) {
        await this.clearScreen();
        await (await this.page.$('#images')).uploadFile(...paths);
        await this.waitForStart();
    }

    // Drops files onto the page as a file manager would.
    async drop(paths) {
        await this.clearScreen();
        const files = paths.map((path) => ({name: basename(path),
                                            data: readFileSync(path).toString('base64')}));
        await this.page.evaluate((given) => {
            const transfer = new DataTransfer();
            for (const {name, data} of given) {
                const bytes = Uint8Array.from(atob(data), (c) => c.charCodeAt(0));
                transfer.items.add(new File([bytes], name));
            }
            const target = document.querySelector('header');
            for (const type of ['dragenter', 'dragover', 'drop']) {
                target.dispatchEvent(new DragEvent(type, {dataTransfer: transfer, bubbles: true,
                                                          cancelable: true}));
            }
        }, files);
        await this.waitForStart();
    }

    // Types keys: each a puppeteer key name, or a list of them pressed together.
    async type(keys) {
        for (const key of keys) {
            if (Array.isArray(key)) {
                for (const held of key.slice(0, -1)) await this.page.keyboard.down(held);
                await this.page.keyboard.press(key[key.length - 1]);
                for (const held of key.slice(0, -1).reverse()) await this.page.keyboard.up(held);
            } else {
                await this.page.keyboard.press(key);
            }
        }
    }

    // Taps the on-screen keys named (their data-key).
    async tap(keys) {
        for (const key of keys) await this.page.tap(`#keys button[data-key="${key}"]`);
    }

    async waitForRunEnd() {
        await this.page.waitForSelector('#report', {timeout: 60000});
    }

    async text(selector) {
        return this.page.$eval(selector, (element) => element.textContent);
    }

    // The id of the element that has the focus; an on-screen key as "key:"
    // and the key it gives.
    async focused() {
        return this.page.evaluate(() => {
            const element = document.activeElement;
            return element?.dataset?.key ? `key:${element.dataset.key}` : element?.id ?? '';
        });
    }

    // The file behind a download link, as the browser saved it, and the link's
    // name; the saved copy is removed, so that the next of that name keeps it.
    async download(selector) {
        const name = await this.page.$eval(selector, (element) => element.download);
        await this.page.click(selector);
        const path = `${this.downloadFolder}/${name}`;
        for (let i = 0; i < 800; ++i) {
            const pending = readdirSync(this.downloadFolder)
                                .some((f) => f.endsWith('.crdownload') || f.endsWith('.part'));
            if (existsSync(path) && !pending) {
                await sleep(50);
                const bytes = readFileSync(path);
                rmSync(path);
                return {name, bytes};
            }
            await sleep(25);
        }
        throw new Error(`${name} was not downloaded`);
    }
}
