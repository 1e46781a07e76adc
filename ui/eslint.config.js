// Lint: the page's folders import one another in one direction, and no module imports itself
// back through others. Shared folders first, then the services, then the view features, which
// never import one another; app/ assembles them.
import { defineConfig } from "eslint/config";
import { createNodeResolver, importX } from "eslint-plugin-import-x";
import tseslint from "typescript-eslint";

// What each folder under src/ may import besides itself, lowest first.
const allowed = {
  lib: [],
  bridge: ["lib"],
  commands: ["bridge", "lib"],
  components: ["lib"],
  test: ["bridge", "lib"],
  queue: ["commands", "bridge", "lib"],
  compression: ["queue", "commands", "bridge", "lib"],
};
const shared = ["lib", "components", "bridge", "commands", "queue", "compression"];
for (const feature of ["analytics", "dropzone", "results", "settings"]) allowed[feature] = shared;

const zones = [
  ...Object.entries(allowed).map(([folder, below]) => ({
    target: `./src/${folder}`,
    from: "./src",
    // Tests anywhere use the helpers in test/; the zone below keeps them out of the page.
    except: [...new Set([folder, "test", ...below])].map((name) => `./${name}`),
    message: `${folder}/ may import only ${below.length ? below.join(", ") : "itself"}; app/ assembles the rest`,
  })),
  { target: "./src/**/!(*.test).{ts,tsx}", from: "./src/test", message: "only tests use the test helpers" },
];
// Card pictures ask the shell first, so lib/thumbnail.ts sits above bridge/ though it lives in lib/.
const lib = zones.find((zone) => zone.target === "./src/lib");
lib.target = "./src/lib/!(thumbnail).{ts,tsx}";
zones.push({ ...lib, target: "./src/lib/thumbnail.ts", except: ["./lib", "./bridge"] });

export default defineConfig([
  { ignores: ["dist/", "node_modules/"] },
  {
    files: ["src/**/*.{ts,tsx}"],
    languageOptions: { parser: tseslint.parser, parserOptions: { ecmaFeatures: { jsx: true } } },
    plugins: { import: importX },
    settings: {
      // Without these, the cycle check would not look inside TypeScript modules at all.
      "import-x/extensions": [".ts", ".tsx", ".js"],
      "import-x/parsers": { "@typescript-eslint/parser": [".ts", ".tsx"] },
      "import-x/resolver-next": [createNodeResolver({ extensions: [".ts", ".tsx", ".js"] })],
    },
    rules: {
      "import/no-restricted-paths": ["error", { zones }],
      "import/no-cycle": "error",
    },
  },
]);
