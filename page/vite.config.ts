import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { dirname, join } from "node:path";
import type { Plugin } from "vite";
import { defineConfig } from "vitest/config";

// Ships the Raleway font's licence beside the font files.
function fontLicence(): Plugin {
  return {
    name: "velmor-font-licence",
    apply: "build",
    generateBundle() {
      const require = createRequire(import.meta.url);
      const folder = dirname(require.resolve("@fontsource-variable/raleway/package.json"));
      this.emitFile({ type: "asset", fileName: "fonts/Raleway-LICENSE.txt", source: readFileSync(join(folder, "LICENSE")) });
    },
  };
}

export default defineConfig({
  esbuild: { jsx: "automatic" },
  plugins: [fontLicence()],
  build: {
    outDir: "dist",
    emptyOutDir: true,
    // Every asset is a file of its own: the page's policy admits no data: URLs.
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    target: "es2022",
  },
  test: {
    environment: "jsdom",
    setupFiles: ["src/test_setup.ts"],
    include: ["src/**/*.test.ts", "src/**/*.test.tsx"],
  },
});
