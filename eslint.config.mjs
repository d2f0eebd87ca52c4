// Lint for the pages and their tests: the browser's modules in src/web, the
// phones' page of the relay in src/relay/phone, Node's
// test runner and Playwright scripts in tests/web and bench, the stand-in
// KaraFun in tests/karafun.
import js from "@eslint/js";
import globals from "globals";

export default [
  { ignores: ["build*/**", "node_modules/**", "data/**"] },
  js.configs.recommended,
  {
    files: ["src/web/**/*.js"],
    languageOptions: { ecmaVersion: 2023, sourceType: "module", globals: { ...globals.browser } },
  },
  {
    files: ["src/relay/phone/**/*.js"],
    languageOptions: { ecmaVersion: 2023, sourceType: "script", globals: { ...globals.browser } },
  },
  {
    files: ["tests/web/**/*.js", "tests/karafun/**/*.js", "bench/**/*.js", "tools/**/*.js"],
    languageOptions: { ecmaVersion: 2023, sourceType: "commonjs", globals: { ...globals.node, ...globals.browser } },
  },
  { rules: { "no-unused-vars": ["error", { args: "none", caughtErrors: "none" }] } },
];
