// The web site's address for an API base URL: "http(s)://api.<domain>…" becomes "https://<domain>…".
// Anything else (a loopback address, capitals in the scheme or label) is already the site's address.
export function webOriginFor(apiUrl: string): string {
  return apiUrl.replace(/^https?:\/\/api\./, 'https://');
}
