// The two short texts of the update views: installer sizes and speeds, and how long ago the last
// successful check was.

const UPDATE_BYTE_UNITS = ['B', 'KB', 'MB', 'GB'];

// The unit table ends at GB: larger values stay in GB, and values below one byte in B.
export function formatUpdateBytes(bytes?: number | null): string {
  if (typeof bytes !== 'number' || !Number.isFinite(bytes) || bytes <= 0) return '0 B';
  const index = Math.min(UPDATE_BYTE_UNITS.length - 1, Math.max(0, Math.floor(Math.log(bytes) / Math.log(1024))));
  return `${(bytes / 1024 ** index).toFixed(1)} ${UPDATE_BYTE_UNITS[index]}`;
}

export function formatLastChecked(lastChecked: number | null, now: number = Date.now()): string {
  if (lastChecked === null) return 'Never checked';
  const seconds = Math.floor((now - lastChecked) / 1000);
  if (seconds < 60) return 'Just now';
  if (seconds < 3600) return `${Math.floor(seconds / 60)} minutes ago`;
  if (seconds < 86400) return `${Math.floor(seconds / 3600)} hours ago`;
  return `${Math.floor(seconds / 86400)} days ago`;
}
