// The nineteen colour tokens of the interface as HSL triplets, in the light and the dark palette that the
// main layout switches between (the class "dark" on the root element selects the dark one).
export const TOKEN_NAMES = [
  'background',
  'foreground',
  'card',
  'card-foreground',
  'popover',
  'popover-foreground',
  'border',
  'input',
  'primary',
  'primary-foreground',
  'secondary',
  'secondary-foreground',
  'muted',
  'muted-foreground',
  'accent',
  'accent-foreground',
  'destructive',
  'destructive-foreground',
  'ring',
] as const;

export type TokenName = (typeof TOKEN_NAMES)[number];
export type Palette = Record<TokenName, string>;

export const LIGHT_PALETTE: Palette = {
  background: '0 0% 100%',
  foreground: '0 0% 3.9%',
  card: '0 0% 100%',
  'card-foreground': '0 0% 3.9%',
  popover: '0 0% 100%',
  'popover-foreground': '0 0% 3.9%',
  border: '0 0% 89.8%',
  input: '0 0% 89.8%',
  primary: '0 0% 9%',
  'primary-foreground': '0 0% 98%',
  secondary: '0 0% 96.1%',
  'secondary-foreground': '0 0% 9%',
  muted: '0 0% 96.1%',
  'muted-foreground': '0 0% 45.1%',
  accent: '0 0% 96.1%',
  'accent-foreground': '0 0% 9%',
  destructive: '0 84.2% 60.2%',
  'destructive-foreground': '0 0% 98%',
  ring: '0 0% 3.9%',
};

export const DARK_PALETTE: Palette = {
  background: '0 0% 4%',
  foreground: '0 0% 95%',
  card: '0 0% 6%',
  'card-foreground': '0 0% 95%',
  popover: '0 0% 8%',
  'popover-foreground': '0 0% 95%',
  border: '0 0% 12%',
  input: '0 0% 12%',
  primary: '0 0% 95%',
  'primary-foreground': '0 0% 4%',
  secondary: '0 0% 10%',
  'secondary-foreground': '0 0% 95%',
  muted: '0 0% 10%',
  'muted-foreground': '0 0% 50%',
  accent: '0 0% 12%',
  'accent-foreground': '0 0% 95%',
  destructive: '0 72% 51%',
  'destructive-foreground': '0 0% 95%',
  ring: '0 0% 30%',
};

export function paletteDeclarations(palette: Palette): string {
  return TOKEN_NAMES.map((name) => `--${name}: ${palette[name]};`).join(' ');
}
