import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "./styles/index.css";
import "./native/shell";
import "./store/appStore";
import { App } from "./frame/App";

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);

if (window.__ULMARO_TEST_HOOKS__) {
  void import("./frame/testHooks").then((m) => m.install());
}
