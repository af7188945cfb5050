// The offline shell: answers from the network when it can and falls back to the last copy it
// saw. The build fills in the page modules and stylesheets the shell pages load, so the phone
// page and its settings open offline even before their scripts were ever fetched, and every
// file the build wrote under /assets/, so that a new shell can tell the old hashed ones.
const CACHE = 'tabbynap-v1';
const SHELL = ['/mobile.html', '/settings.html', '/manifest.webmanifest', '/icons/icon-192.png'];
const BUILT_ASSETS = [/* built assets */];
const BUNDLE_ASSETS = [/* bundle assets */];
/** Where the build puts its hashed files: a name there that this build did not write is old. */
const HASHED = '/assets/';

/** Only a whole, successful answer of our own origin may stand in for the page offline. */
function worthKeeping(response) {
  return response.status === 200 && response.type === 'basic';
}

/** Drops the hashed files of earlier builds; the cache name stays, so nothing else goes. */
async function dropOldAssets(cache) {
  const current = new Set([...BUILT_ASSETS, ...BUNDLE_ASSETS]);
  const requests = await cache.keys();
  await Promise.all(
    requests
      .filter((request) => {
        const path = new URL(request.url).pathname;
        return path.startsWith(HASHED) && !current.has(path);
      })
      .map((request) => cache.delete(request)),
  );
}

self.addEventListener('install', (event) => {
  event.waitUntil(
    caches
      .open(CACHE)
      .then((cache) => cache.addAll([...SHELL, ...BUILT_ASSETS]).then(() => dropOldAssets(cache)))
      .then(() => self.skipWaiting()),
  );
});

self.addEventListener('activate', (event) => {
  event.waitUntil(
    caches
      .keys()
      .then((names) => Promise.all(names.filter((name) => name !== CACHE).map((name) => caches.delete(name))))
      .then(() => self.clients.claim()),
  );
});

self.addEventListener('fetch', (event) => {
  const request = event.request;
  if (request.method !== 'GET' || new URL(request.url).origin !== self.location.origin) return;
  event.respondWith(
    fetch(request).then(
      (response) => {
        // An error page or a partial answer never replaces the good copy; a kept one is stored
        // without holding up the answer.
        if (worthKeeping(response)) {
          const copy = response.clone();
          event.waitUntil(caches.open(CACHE).then((cache) => cache.put(request, copy)).catch(() => undefined));
        }
        return response;
      },
      (error) =>
        caches.match(request, { ignoreSearch: true }).then((cached) => {
          if (cached) return cached;
          throw error;
        }),
    ),
  );
});
