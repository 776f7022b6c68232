// Headless Chromium on the page: attaching images, typing keys, reading the
// screen and fetching what the page offers for download.
import {existsSync, readdirSync, readFileSync} from 'node:fs';
import puppeteer from 'puppeteer-core';

import {trimScreen} from './host_run.mjs';

export const kChromiumFlags = [
    '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync',
];

export function launchChromium(userDataDir) {
    return puppeteer.launch({
        executablePath: process.env.KSCONV_CHROMIUM ?? '/usr/bin/chromium',
        headless: true,
        userDataDir,
        args: kChromiumFlags,
    });
}

function sleep(ms) {
    return new Promise((resolve) => setTimeout(resolve, ms));
}

export class PageDriver {
    constructor(page, downloadFolder) {
        this.page = page;
        this.downloadFolder = downloadFolder;
    }

    // Opens the page; `noteRequest` hears the URL of every request it makes.
    static async open(browser, url, downloadFolder, noteRequest) {
        const page = await browser.newPage();
        page.on('request', (request) => noteRequest(request.url()));
        const session = await page.createCDPSession();
        await session.send('Browser.setDownloadBehavior',
                           {behavior: 'allow', downloadPath: downloadFolder});
        const driver = new PageDriver(page, downloadFolder);
        await page.goto(url);
        await driver.waitForScreen('Esc = DOS exit.');
        return driver;
    }

    // The screen as text: its lines without trailing blanks.
    async screen() {
        return trimScreen(await this.page.$eval('#screen', (element) => element.textContent));
    }

    async waitForScreen(text) {
        await this.page.waitForFunction(
            (wanted) => document.getElementById('screen').textContent.includes(wanted),
            {timeout: 30000}, text);
    }

    // Attaches image files: the first to drive A, the next to B, and so on.
    // Resolves once the new run shows its first prompt.
    async attach(paths) {
        const input = await this.page.$('#images');
        await this.page.evaluate(() => {
            document.getElementById('screen').textContent = '';
        });
        await input.uploadFile(...paths);
        await this.waitForScreen('Esc = DOS exit.');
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

    async waitForRunEnd() {
        await this.page.waitForSelector('#report', {timeout: 30000});
    }

    async text(selector) {
        return this.page.$eval(selector, (element) => element.textContent);
    }

    // The file behind a download link, as the browser saved it, and the link's name.
    async download(selector) {
        const name = await this.page.$eval(selector, (element) => element.download);
        await this.page.click(selector);
        const path = `${this.downloadFolder}/${name}`;
        for (let i = 0; i < 400; ++i) {
            const pending = readdirSync(this.downloadFolder).some((f) => f.endsWith('.crdownload'));
            if (existsSync(path) && !pending) return {name, bytes: readFileSync(path)};
            await sleep(25);
        }
        throw new Error(`${name} was not downloaded`);
    }
}
