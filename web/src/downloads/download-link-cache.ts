// The page-wide cache of download links, shared by every download service and every later start of the
// same video, so that a restart does not cost a web-service round trip. Held in memory only.

export const URL_CACHE_MAX_AGE_MS = 23 * 60 * 60 * 1000;
export const URL_DEFAULT_LIFETIME_MS = 24 * 60 * 60 * 1000;

export interface CachedDownloadLink {
  url: string;
  sizeBytes: number;
  fetchedAt: number;
  expiresAt: number;
}

const downloadUrlCache = new Map<string, CachedDownloadLink>();

// An entry is used while it is at most 23 h old and its link has not expired; anything else is removed.
export function lookupCachedLink(videoId: string, now: number = Date.now()): CachedDownloadLink | undefined {
  const entry = downloadUrlCache.get(videoId);
  if (!entry) return undefined;
  if (now - entry.fetchedAt <= URL_CACHE_MAX_AGE_MS && now < entry.expiresAt) return entry;
  downloadUrlCache.delete(videoId);
  return undefined;
}

// The entry when the web service cannot be reached: still within the link's own lifetime and under a day old.
export function staleCachedLink(videoId: string, now: number = Date.now()): CachedDownloadLink | undefined {
  const entry = downloadUrlCache.get(videoId);
  if (!entry || now - entry.fetchedAt >= URL_DEFAULT_LIFETIME_MS || now >= entry.expiresAt) return undefined;
  return entry;
}

export function peekCachedLink(videoId: string): CachedDownloadLink | undefined {
  return downloadUrlCache.get(videoId);
}

export function storeCachedLink(videoId: string, url: string, sizeBytes: number, expiresAt: number | undefined, now: number = Date.now()): CachedDownloadLink {
  const entry = {
    url,
    sizeBytes,
    fetchedAt: now,
    expiresAt: expiresAt !== undefined && expiresAt > now ? expiresAt : now + URL_DEFAULT_LIFETIME_MS,
  };
  downloadUrlCache.set(videoId, entry);
  return entry;
}

export function dropCachedLink(videoId: string): void {
  downloadUrlCache.delete(videoId);
}

export function clearDownloadLinkCache(): void {
  downloadUrlCache.clear();
}

// An ISO date-time text as epoch milliseconds; anything else (absent, not a text, unreadable) is unknown.
export function parseExpiry(value: unknown): number | undefined {
  if (typeof value !== 'string') return undefined;
  const at = Date.parse(value);
  return Number.isFinite(at) ? at : undefined;
}
