// Lint of the web pages: the recommended JavaScript, TypeScript and React hooks rules, plus the folder
// rules of this project (./eslint/folders.js): another folder is reached only through its index.ts,
// and only a folder lower in the page's layering may be imported.
import js from "@eslint/js";
import reactHooks from "eslint-plugin-react-hooks";
import globals from "globals";
import tseslint from "typescript-eslint";
import folders from "./eslint/folders.js";

export default tseslint.config(
  { ignores: ["dist/", "node_modules/", "coverage/"] },
  js.configs.recommended,
  ...tseslint.configs.recommended,
  {
    files: ["src/**/*.{ts,tsx}"],
    languageOptions: { globals: globals.browser },
    plugins: { "react-hooks": reactHooks, folders },
    rules: {
      // The two classic hooks rules. The plugin's newer compiler-driven rules (state set in effects and
      // the like) would flag the dialogs' reset-on-open, which is behaviour, not style.
      "react-hooks/rules-of-hooks": "error",
      "react-hooks/exhaustive-deps": "error",
      "folders/index-only": "error",
      "folders/layers": "error",
      "folders/layers-in-kit": "error",
      "folders/screen-actions": "error",
      "@typescript-eslint/no-unused-vars": ["error", { argsIgnorePattern: "^_", varsIgnorePattern: "^_" }],
    },
  },
  {
    files: ["**/*.{js,mjs}", "vite.config.ts", "bundledPackages.ts"],
    languageOptions: { globals: globals.node },
  },
  {
    // Page tests hand functions to the browser, which run there.
    files: ["e2e/**/*.{js,mjs}"],
    languageOptions: { globals: { ...globals.node, ...globals.browser, __MOCK_CONFIG__: "readonly" } },
  },
);
