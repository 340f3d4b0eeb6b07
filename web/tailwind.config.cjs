// Utility stylesheet generation: the colour names are bound to the design tokens (CSS custom properties)
// so that the light and dark palettes switch every utility at once. Opacity modifiers mix with transparent,
// which stays valid for tokens that carry their own alpha.
function token(name) {
  return ({ opacityValue }) =>
    opacityValue === undefined ? `hsl(var(--${name}))` : `color-mix(in srgb, hsl(var(--${name})) calc(${opacityValue} * 100%), transparent)`;
}

module.exports = {
  content: ['./index.html', './src/**/*.{ts,tsx}'],
  darkMode: 'class',
  theme: {
    extend: {
      colors: {
        background: token('background'),
        foreground: token('foreground'),
        card: { DEFAULT: token('card'), foreground: token('card-foreground') },
        popover: { DEFAULT: token('popover'), foreground: token('popover-foreground') },
        border: token('border'),
        input: token('input'),
        primary: { DEFAULT: token('primary'), foreground: token('primary-foreground') },
        secondary: { DEFAULT: token('secondary'), foreground: token('secondary-foreground') },
        muted: { DEFAULT: token('muted'), foreground: token('muted-foreground') },
        accent: { DEFAULT: token('accent'), foreground: token('accent-foreground') },
        destructive: { DEFAULT: token('destructive'), foreground: token('destructive-foreground') },
        ring: token('ring'),
        brand: { DEFAULT: token('brand'), foreground: token('brand-foreground') },
      },
      // The stacking order of the layers, low to high. The header's appearance menu stays under the header's
      // own layer so that the header's bottom border draws over it; dialogs and the rail's tooltips share a level.
      zIndex: {
        behind: '-10',
        handle: '10',
        'open-card': '20',
        // The transfers panel over the main area: above its cards, under its menus and the rail's.
        panel: '40',
        menu: '50',
        rail: '50',
        'header-menu': '100',
        header: '110',
        dialog: '200',
        tooltip: '200',
        'workspace-layer': '210',
        'workspace-menu': '220',
        toast: '9999',
      },
      // The sizes below the scale's `xs`, and a few single-purpose ones. Font size only, no line height, so
      // a line keeps the height it inherits.
      fontSize: {
        micro: '9px',
        '2xs': '10px',
        caption: '11px',
        code: '12px',
        crumb: '13px',
        monogram: '15px',
        'page-title': '20px',
      },
      fontFamily: {
        sans: ['Inter', '-apple-system', 'BlinkMacSystemFont', 'Segoe UI', 'Roboto', 'sans-serif'],
      },
      keyframes: {
        'menu-in': { from: { opacity: '0', transform: 'scale(0.95)' }, to: { opacity: '1', transform: 'scale(1)' } },
      },
      animation: {
        'spin-slow': 'spin 3s linear infinite',
        'menu-in': 'menu-in 100ms ease-out',
      },
    },
  },
  plugins: [],
};
