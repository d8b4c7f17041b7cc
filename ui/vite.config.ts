/// <reference types="vitest/config" />
import { defineConfig } from "vite";

// The build goes into the executable: one script and one style sheet with hashed names, the
// fixed files (fonts, pictures) from the generated public folder, nothing inlined as data:
// addresses (the page's content-security policy allows only its own scheme).
const publicDir = process.env.ZORV_UI_PUBLIC_DIR ?? "build/public";
const outDir = process.env.ZORV_UI_OUT_DIR ?? "dist";

export default defineConfig({
  publicDir,
  base: "/",
  esbuild: { jsx: "automatic", jsxImportSource: "preact" },
  build: {
    outDir,
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    cssCodeSplit: false,
    sourcemap: false,
    rollupOptions: { output: { inlineDynamicImports: true } },
  },
  test: {
    environment: "jsdom",
    globals: true,
    include: ["tests/**/*.test.ts", "tests/**/*.test.tsx"],
    setupFiles: ["tests/setup.ts"],
  },
});
