// Tailwind generates the utility stylesheet; autoprefixer adds the vendor prefixes WebKit still needs.
module.exports = {
  plugins: { tailwindcss: {}, autoprefixer: {} },
};
