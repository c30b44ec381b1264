/// <reference types="vitest/config" />
import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";
import bundledPackages from "./bundledPackages.ts";

// The remote service's default address is a deployment value: the native build passes it in
// ULMARO_SERVICE_URL so the window and the pages agree on it.
const serviceUrl = process.env.ULMARO_SERVICE_URL || "https://community.ulmaro.example";

export default defineConfig({
  // Absolute asset paths: a page opened at an unknown nested path still finds its scripts.
  base: "/",
  plugins: [react(), tailwindcss(), bundledPackages()],
  define: {
    __ULMARO_DEFAULT_SERVICE_URL__: JSON.stringify(serviceUrl),
  },
  build: {
    outDir: "dist",
    emptyOutDir: true,
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}"],
    restoreMocks: true,
    setupFiles: ["src/testSetup.ts"],
    // The suite runs beside the native tests; a loaded machine imports slowly and starts the stand-ins slowly.
    testTimeout: 30_000,
    hookTimeout: 30_000,
  },
});
