// The main layout's theme: the light palette on the root element, the dark one under ".dark", and the few
// global rules (borders, scroll bars, shadows, the avatar gradients) that follow the palette in force.
// It comes after the stylesheet in the document, so its rules win over the stylesheet's base palette; it
// sets no border or ring colour on a class, which would beat the utilities that colour one on purpose.
import { DARK_PALETTE, LIGHT_PALETTE, paletteDeclarations } from '../lib/design-tokens';

const GRADIENT_COLOURS: Record<string, string> = {
  'violet-600': '#7c3aed',
  'indigo-600': '#4f46e5',
  'orange-500': '#f97316',
  'rose-500': '#f43f5e',
  'emerald-500': '#10b981',
  'teal-600': '#0d9488',
  'blue-500': '#3b82f6',
  'cyan-500': '#06b6d4',
  'pink-500': '#ec4899',
  'rose-600': '#e11d48',
  'amber-500': '#f59e0b',
  'orange-600': '#ea580c',
  'purple-600': '#9333ea',
  'pink-600': '#db2777',
  'teal-500': '#14b8a6',
  'cyan-600': '#0891b2',
};

const gradientRules = Object.entries(GRADIENT_COLOURS)
  .map(
    ([name, hex]) =>
      `.from-${name} { --tw-gradient-from: ${hex} var(--tw-gradient-from-position); --tw-gradient-to: rgb(255 255 255 / 0) var(--tw-gradient-to-position); --tw-gradient-stops: var(--tw-gradient-from), var(--tw-gradient-to); }\n` +
      `.to-${name} { --tw-gradient-to: ${hex} var(--tw-gradient-to-position); }`,
  )
  .join('\n');

const mix = (token: string, percent: number) => `color-mix(in srgb, hsl(var(--${token})) ${percent}%, transparent)`;

export const THEME_CSS = `
:root { ${paletteDeclarations(LIGHT_PALETTE)} }
.dark { ${paletteDeclarations(DARK_PALETTE)} }
* { border-color: hsl(var(--border)); box-sizing: border-box; }
body { background-color: hsl(var(--background)); color: hsl(var(--foreground)); }
.bg-background { background-color: hsl(var(--background)); }
.bg-card { background-color: hsl(var(--card)); }
.bg-muted { background-color: hsl(var(--muted)); }
.bg-muted\\/50 { background-color: ${mix('muted', 50)}; }
.bg-accent { background-color: hsl(var(--accent)); }
.bg-accent\\/50 { background-color: ${mix('accent', 50)}; }
.bg-primary { background-color: hsl(var(--primary)); }
.bg-popover { background-color: hsl(var(--popover)); }
.text-foreground { color: hsl(var(--foreground)); }
.text-card-foreground { color: hsl(var(--card-foreground)); }
.text-muted-foreground { color: hsl(var(--muted-foreground)); }
.text-primary { color: hsl(var(--primary)); }
.text-primary-foreground { color: hsl(var(--primary-foreground)); }
.text-destructive { color: hsl(var(--destructive)); }
.border-border { border-color: hsl(var(--border)); }
.ring-ring { --tw-ring-color: hsl(var(--ring)); }
select option { background-color: #0a0a0a; }
::-webkit-scrollbar { width: 4px; height: 4px; }
::-webkit-scrollbar-track { background: transparent; }
::-webkit-scrollbar-thumb { background: hsl(var(--border)); border-radius: 4px; }
::-webkit-scrollbar-thumb:hover { background: hsl(0 0% 20%); }
.shadow-xl { box-shadow: 0 20px 25px -5px rgb(0 0 0 / 0.4), 0 8px 10px -6px rgb(0 0 0 / 0.4); }
${gradientRules}
.bg-gradient-to-br { background-image: linear-gradient(to bottom right, var(--tw-gradient-stops)); }
`;

export function ThemeStyles() {
  return <style data-theme-styles="">{THEME_CSS}</style>;
}
