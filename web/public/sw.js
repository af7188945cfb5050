// The offline shell: answers from the network when it can and falls back to the last copy it
// saw. The build fills in the page modules and stylesheets the shell pages load, so the phone
// page and its settings open offline even before their scripts were ever fetched.
const CACHE = 'tabbynap-v1';
const SHELL = ['/mobile.html', '/settings.html', '/manifest.webmanifest', '/icons/icon-192.png'];
const BUILT_ASSETS = [/* built assets */];

self.addEventListener('install', (event) => {
  event.waitUntil(
    caches
      .open(CACHE)
      .then((cache) => cache.addAll([...SHELL, ...BUILT_ASSETS]))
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
        // Kept whatever its status, and without holding up the answer.
        const copy = response.clone();
        event.waitUntil(caches.open(CACHE).then((cache) => cache.put(request, copy)).catch(() => undefined));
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
