import { fileURLToPath } from 'node:url';
import { svelte } from '@sveltejs/vite-plugin-svelte';
import { defineConfig } from 'vite';

// The built files are embedded into the executable. CMake passes the output folder in
// WENDRIX_PAGE_OUT so nothing is written into the source tree.
export default defineConfig({
  plugins: [svelte()],
  base: '/',
  build: {
    outDir: process.env.WENDRIX_PAGE_OUT || 'build',
    emptyOutDir: true,
    assetsDir: 'assets',
    target: ['chrome120', 'safari17'],
    modulePreload: { polyfill: false },
    reportCompressedSize: false,
  },
  server: {
    // The catalogues live beside the back end in ../locales.
    fs: { allow: [fileURLToPath(new URL('..', import.meta.url))] },
  },
});
