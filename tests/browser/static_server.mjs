// A static file server for the page's folder, on 127.0.0.1 only, that notes
// every path asked for. As a web host does, it lets the browser keep each file
// and ask again whether it changed (no-cache and an ETag), so a new build is
// seen at once. A test's WebSocket may be routed to a path of its own: the
// page's policy lets it reach only its own server.
import {createServer} from 'node:http';
import {readFile, stat} from 'node:fs/promises';
import {extname, join, normalize} from 'node:path';

const kTypes = {
    '.html': 'text/html; charset=utf-8',
    '.js': 'text/javascript; charset=utf-8',
    '.css': 'text/css; charset=utf-8',
    '.wasm': 'application/wasm',
    '.webmanifest': 'application/manifest+json',
    '.svg': 'image/svg+xml',
};

// Serves `folder`; resolves to {url, requests, route(path, upgrade), close()}
// once listening. route() hands upgrade(request, socket, head) the upgrades
// asked at `path` and gives a function that takes the route away.
export function serveFolder(folder) {
    const requests = [];
    const routes = new Map();
    const server = createServer(async (request, response) => {
        requests.push(request.url);
        const path = normalize(decodeURIComponent(new URL(request.url, 'http://x').pathname));
        const file = join(folder, path === '/' ? 'index.html' : path);
        if (!file.startsWith(folder)) {
            response.writeHead(403).end();
            return;
        }
        try {
            const {mtimeMs, size} = await stat(file);
            const tag = `"${Math.round(mtimeMs)}-${size}"`;
            const headers = {
                'Content-Type': kTypes[extname(file)] ?? 'application/octet-stream',
                'Cache-Control': 'no-cache',
                'ETag': tag,
            };
            if (request.headers['if-none-match'] === tag) {
                response.writeHead(304, headers).end();
                return;
            }
            const body = await readFile(file);
            response.writeHead(200, headers);
            response.end(body);
        } catch {
            response.writeHead(404).end();
        }
    });
    server.on('upgrade', (request, socket, head) => {
        const upgrade = routes.get(new URL(request.url, 'http://x').pathname);
        if (upgrade) {
            upgrade(request, socket, head);
        } else {
            socket.destroy();
        }
    });
    return new Promise((resolve) => {
        server.listen(0, '127.0.0.1', () => {
            resolve({
                url: `http://127.0.0.1:${server.address().port}/`,
                requests,
                route: (path, upgrade) => {
                    routes.set(path, upgrade);
                    return () => routes.delete(path);
                },
                close: () => new Promise((done) => server.close(done)),
            });
        });
    });
}
