// The phone web app's service worker. It lets the app open offline and never speeds anything up: every
// same-origin GET goes to the network first, past the browser's HTTP cache, and the cache answers only
// when the network fails. The relay, model providers, every other origin, other methods, the update
// manifest and the version file are left to the browser and never cached.
//
// Offline, an exact address (query included) comes first, so that a page of one publication is not
// combined with scripts of another while the exact files are present; then the address without regard
// to its query; then 503 for a page navigation and an empty 504 for anything else, never an empty success.
//
// BUILD is written by the publication step (it is read by nothing): a new publication changes this file,
// so the browser installs the new worker, which takes over at once. CACHE is raised when the front-end changes; every other cache
// is deleted at activation.
const BUILD = 'dev';
const CACHE = 'vesko-v55';
const OFFLINE_TEXT = '离线，且没有缓存副本';
const PASS_THROUGH = ['/updates/latest.json', '/version.json'];

self.addEventListener('install', () => {
  self.skipWaiting();
});

self.addEventListener('activate', (event) => {
  event.waitUntil((async () => {
    const names = await caches.keys();
    await Promise.all(names.filter((n) => n !== CACHE).map((n) => caches.delete(n)));
    await self.clients.claim();
  })());
});

function handled(request) {
  if (request.method !== 'GET') return null;
  let url;
  try {
    url = new URL(request.url);
  } catch {
    return null;
  }
  if (url.origin !== self.location.origin) return null;
  if (PASS_THROUGH.some((p) => url.pathname.endsWith(p))) return null;
  return url;
}

async function fromNetwork(request, cache) {
  const navigate = request.mode === 'navigate';
  // A navigation request cannot be passed on with options of its own (Chromium rejects it), so it is
  // fetched as a plain request for its address.
  const res = navigate
    ? await fetch(new Request(request.url, { cache: 'no-store', credentials: request.credentials, redirect: 'follow' }))
    : await fetch(request, { cache: 'no-store' });
  if (res.redirected) {
    // A followed redirect handed to a navigation as it is would be a network error in the browser: the
    // page is sent on to the final address instead. Redirected answers are not cached.
    return navigate ? Response.redirect(res.url, 302) : res;
  }
  if (res.ok && res.type === 'basic') {
    const copy = res.clone();
    cache.put(request.url, copy).catch(() => {});
  }
  return res;
}

async function offline(request, cache) {
  const exact = await cache.match(request.url);
  if (exact) return exact;
  const loose = await cache.match(request.url, { ignoreSearch: true });
  if (loose) return loose;
  if (request.mode === 'navigate') {
    return new Response(OFFLINE_TEXT, { status: 503, headers: { 'Content-Type': 'text/plain; charset=utf-8' } });
  }
  return new Response(null, { status: 504 });
}

self.addEventListener('fetch', (event) => {
  const url = handled(event.request);
  if (!url) return;
  event.respondWith((async () => {
    const cache = await caches.open(CACHE);
    try {
      return await fromNetwork(event.request, cache);
    } catch {
      return offline(event.request, cache);
    }
  })());
});
