// Keeps the page's own files so that, after one visit, it works without a
// network. It answers only requests for those files; nothing else passes.
'use strict';

const kCache = 'ksconv-page-v2';
// The page itself is kept as './', and given for 'index.html' too.
const kFiles = [
    './', 'page.js', 'page.css', 'pc_worker.js', 'serial_proxy.js', 'flux_reader.js', 'ksconv.js',
    'ksconv.wasm',
    'manifest.webmanifest', 'icon.svg',
];

// The page registers this worker once it has loaded, so the browser's own
// cache already holds what the page fetched: each file is taken from there
// when it is, and asked for only when it is not.
self.addEventListener('install', (event) => {
    event.waitUntil(caches.open(kCache)
                        .then((cache) => cache.addAll(kFiles.map(
                                  (file) => new Request(file, {cache: 'force-cache'}))))
                        .then(() => self.skipWaiting()));
});

self.addEventListener('activate', (event) => {
    event.waitUntil(caches.keys()
                        .then((names) => Promise.all(names.filter((name) => name !== kCache)
                                                         .map((name) => caches.delete(name))))
                        .then(() => self.clients.claim()));
});

// The network first, so that a new build is seen at once; the kept copy when
// there is none. A copy taken from the network replaces the kept one.
self.addEventListener('fetch', (event) => {
    const url = new URL(event.request.url);
    if (event.request.method !== 'GET' || url.origin !== self.location.origin) return;
    const keep = (response) => {
        if (response.ok) {
            const copy = response.clone();
            caches.open(kCache).then((cache) => cache.put(event.request, copy));
        }
        return response;
    };
    const page = url.pathname.endsWith('/index.html') ? './' : null;
    const kept = () => caches.match(event.request, {ignoreSearch: true})
                           .then((response) => response ?? (page && caches.match(page)))
                           .then((response) => response ?? Response.error());
    event.respondWith(fetch(event.request).then(keep).catch(kept));
});
