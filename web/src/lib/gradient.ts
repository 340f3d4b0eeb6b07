// A stable gradient colour pair for a text (a user's or a workspace's id), for avatars and tiles that have
// no picture. The same text always gets the same pair.
export const GRADIENT_PAIRS: ReadonlyArray<readonly [string, string]> = [
  ['from-violet-600', 'to-indigo-600'],
  ['from-orange-500', 'to-rose-500'],
  ['from-emerald-500', 'to-teal-600'],
  ['from-blue-500', 'to-cyan-500'],
  ['from-pink-500', 'to-rose-600'],
  ['from-amber-500', 'to-orange-600'],
  ['from-purple-600', 'to-pink-600'],
  ['from-teal-500', 'to-cyan-600'],
];

export function gradientFor(text: string): string {
  let hash = 0;
  for (let i = 0; i < text.length; i += 1) {
    hash = (hash * 31 + text.charCodeAt(i)) | 0;
  }
  // Math.abs on a double cannot overflow, so −2^31 yields 2^31 as a 64-bit absolute value would.
  const [from, to] = GRADIENT_PAIRS[Math.abs(hash) % GRADIENT_PAIRS.length];
  return `bg-gradient-to-br ${from} ${to}`;
}
