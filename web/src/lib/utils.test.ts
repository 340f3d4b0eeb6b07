// cn() against the scale names that tailwind.config.cjs adds: tailwind-merge must know each of them, or it
// would merge them as colours (and drop them) or keep two of one property.
import { createRequire } from 'node:module';
import { describe, expect, it } from 'vitest';
import { cn, FONT_SIZE_NAMES, Z_INDEX_NAMES } from './utils';

const config = createRequire(import.meta.url)('../../tailwind.config.cjs');

describe('cn with the configured scale names', () => {
  it('knows exactly the names the config defines', () => {
    expect([...FONT_SIZE_NAMES].sort()).toEqual(Object.keys(config.theme.extend.fontSize).sort());
    expect([...Z_INDEX_NAMES].sort()).toEqual(Object.keys(config.theme.extend.zIndex).sort());
  });

  it.each([
    ['text-caption text-muted-foreground', 'text-caption text-muted-foreground'],
    ['text-muted-foreground text-2xs', 'text-muted-foreground text-2xs'],
    ['text-xs text-caption', 'text-caption'],
    ['text-caption text-[13px]', 'text-[13px]'],
    ['text-page-title text-brand', 'text-page-title text-brand'],
    ['z-menu z-dialog', 'z-dialog'],
    ['z-50 z-toast', 'z-toast'],
    ['z-behind bg-background', 'z-behind bg-background'],
  ])('%s → %s', (input, merged) => {
    expect(cn(input)).toBe(merged);
  });
});
