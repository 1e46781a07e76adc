/// <reference types="vitest/config" />
import tailwindcss from "@tailwindcss/vite";
import react from "@vitejs/plugin-react";
import { readFileSync } from "node:fs";
import { defineConfig } from "vite";

// The version is written once, in the top CMakeLists.txt's project(); the page takes it from there.
const cmakeLists = readFileSync(new URL("../CMakeLists.txt", import.meta.url), "utf8");
const version = /project\(pixmint VERSION ([0-9][0-9.]*)/.exec(cmakeLists)?.[1];
if (!version) throw new Error("../CMakeLists.txt has no project(pixmint VERSION ...)");

export default defineConfig({
  plugins: [react(), tailwindcss()],
  define: { __PIXMINT_VERSION__: JSON.stringify(version) },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    // The shell serves every asset from memory; keep the page to one script and one stylesheet.
    cssCodeSplit: false,
    assetsInlineLimit: 0,
    chunkSizeWarningLimit: 1024,
    target: "es2022",
    rollupOptions: {
      output: { inlineDynamicImports: true },
    },
  },
  test: {
    environment: "jsdom",
    setupFiles: ["./src/test/setup.ts"],
    css: false,
    restoreMocks: true,
  },
});
