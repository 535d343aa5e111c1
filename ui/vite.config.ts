/// <reference types="vitest/config" />
import { defineConfig } from 'vite';

// Relative asset addresses: the window shell serves the files under its own scheme, the tests
// from a loopback server.
export default defineConfig({
  base: './',
  esbuild: { jsx: 'automatic', jsxImportSource: 'preact' },
  build: { target: 'es2020', outDir: 'dist', emptyOutDir: true, sourcemap: false },
  // Component tests name their DOM with a "@vitest-environment jsdom" comment.
  test: { include: ['src/**/*.test.{ts,tsx}'], environment: 'node' },
});
