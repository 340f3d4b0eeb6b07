// The design tokens: nineteen in each palette, with the base, light and dark values.
import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { DARK_PALETTE, LIGHT_PALETTE, TOKEN_NAMES } from '../lib/design-tokens';
import { THEME_CSS } from './ThemeStyles';

const baseCss = readFileSync(new URL('../index.css', import.meta.url), 'utf8');

function declarations(css: string, selector: string): Record<string, string> {
  const block = new RegExp(`(?:^|\\n)${selector.replace('.', '\\.')}\\s*\\{([^}]*)\\}`).exec(css)?.[1] ?? '';
  return Object.fromEntries([...block.matchAll(/--([a-z-]+):\s*([^;]+);/g)].map((m) => [m[1], m[2].trim()]));
}

describe('design tokens', () => {
  it('has nineteen tokens in every palette', () => {
    expect(TOKEN_NAMES).toHaveLength(19);
    expect(Object.keys(declarations(baseCss, ':root')).sort()).toEqual([...TOKEN_NAMES].sort());
    expect(Object.keys(declarations(THEME_CSS, ':root')).sort()).toEqual([...TOKEN_NAMES].sort());
    expect(Object.keys(declarations(THEME_CSS, '.dark')).sort()).toEqual([...TOKEN_NAMES].sort());
  });

  it('keeps the brand accent outside the palettes, the same in both themes', () => {
    expect(declarations(baseCss, 'html')).toEqual({ brand: '24.6 95% 53.1%', 'brand-foreground': '0 0% 100%' });
    expect(THEME_CSS).not.toContain('--brand');
  });

  it.each([
    ['background', '0 0% 2%', '0 0% 100%', '0 0% 4%'],
    ['foreground', '0 0% 93%', '0 0% 3.9%', '0 0% 95%'],
    ['popover', '0 0% 6%', '0 0% 100%', '0 0% 8%'],
    ['border', '0 0% 10%', '0 0% 89.8%', '0 0% 12%'],
    ['primary', '17 100% 50%', '0 0% 9%', '0 0% 95%'],
    ['muted-foreground', '0 0% 66%', '0 0% 45.1%', '0 0% 50%'],
    ['accent', '17 100% 50% / .15', '0 0% 96.1%', '0 0% 12%'],
    ['destructive', '0 84% 60%', '0 84.2% 60.2%', '0 72% 51%'],
    ['ring', '17 100% 50% / .5', '0 0% 3.9%', '0 0% 30%'],
  ])('--%s is %s (base), %s (light), %s (dark)', (token, base, light, dark) => {
    expect(declarations(baseCss, ':root')[token]).toBe(base);
    expect(LIGHT_PALETTE[token as keyof typeof LIGHT_PALETTE]).toBe(light);
    expect(DARK_PALETTE[token as keyof typeof DARK_PALETTE]).toBe(dark);
    expect(declarations(THEME_CSS, '.dark')[token]).toBe(dark);
  });

  it('declares the dark colour scheme in the base palette', () => {
    expect(baseCss).toMatch(/color-scheme:\s*dark/);
  });
});
