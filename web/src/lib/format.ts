// Short display texts for sizes, transfer rates, remaining times and ages, shared by the transfer rows,
// tiles, footer counts and messages. Pure functions: every input gives a text, nothing throws.

const BYTE_UNITS = ['B', 'KB', 'MB', 'GB', 'TB'];

// toFixed picks the decimal nearest to the exact binary value and, on a tie, the larger one — the rounding
// these texts are defined with (1.25 → 1.3); multiplying by ten first would add binary error of its own.
function oneDecimal(value: number): string {
  return value.toFixed(1);
}

export function formatBytes(bytes: number): string {
  if (bytes === 0) return '0 B';
  if (!Number.isFinite(bytes) || bytes < 0) return '0 B';
  // The unit is chosen before rounding, so 2^20 − 1 bytes reads "1024 KB" rather than "1 MB".
  const exponent = Math.max(0, Math.min(BYTE_UNITS.length - 1, Math.floor(Math.log(bytes) / Math.log(1024))));
  const value = Number(oneDecimal(bytes / 1024 ** exponent));
  return `${value} ${BYTE_UNITS[exponent]}`;
}

export function formatSpeed(bytesPerSecond?: number | null): string {
  if (typeof bytesPerSecond !== 'number' || Number.isNaN(bytesPerSecond) || bytesPerSecond <= 0) return '0 Mbps';
  const megabits = (bytesPerSecond * 8) / 1_000_000;
  if (megabits < 0.1) return '< 0.1 Mbps';
  if (megabits >= 1000) return `${oneDecimal(megabits / 1000)} Gbps`;
  return `${oneDecimal(megabits)} Mbps`;
}

export function formatEta(seconds?: number | null): string {
  if (typeof seconds !== 'number' || Number.isNaN(seconds) || seconds === 0 || !Number.isFinite(seconds)) return '--';
  // Below a minute the seconds are rounded alone, so 59.6 s reads "60s".
  if (seconds < 60) return `${Math.round(seconds)}s`;
  let minutes = Math.floor(seconds / 60);
  let rest = Math.round(seconds - 60 * minutes);
  if (rest === 60) {
    // Never "1m 60s": a remainder that rounds up to a minute carries into the minutes (and on into hours).
    minutes += 1;
    rest = 0;
  }
  if (minutes < 60) return `${minutes}m ${rest}s`;
  return `${Math.floor(minutes / 60)}h ${minutes % 60}m`;
}

export function formatRelativeTime(time: string | number, now: number = Date.now()): string {
  const at = typeof time === 'number' ? time : Date.parse(time);
  if (!Number.isFinite(at)) return '--';
  const age = Math.floor((now - at) / 1000);
  if (age < 60) return 'just now';
  const minutes = Math.floor(age / 60);
  if (minutes < 60) return `${minutes}m ago`;
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return `${hours}h ago`;
  const days = Math.floor(hours / 24);
  if (days < 7) return `${days}d ago`;
  const weeks = Math.floor(days / 7);
  if (weeks < 5) return `${weeks}w ago`;
  if (days < 365) return `${Math.floor(days / 30)}mo ago`; // 360–364 days read "12mo ago"
  return `${Math.floor(days / 365)}y ago`;
}
