// The folder rules against imports written the ways the pages write them.
import path from "node:path";
import { describe, it } from "node:test";
import { RuleTester } from "eslint";
import tseslint from "typescript-eslint";
import folders from "./folders.js";

RuleTester.describe = describe;
RuleTester.it = it;
RuleTester.itOnly = it.only;

const tester = new RuleTester({ languageOptions: { parser: tseslint.parser, ecmaVersion: 2022, sourceType: "module" } });
const src = (file) => path.resolve(import.meta.dirname, "../src", file);
const at = (file, code) => ({ filename: src(file), code });

tester.run("index-only", folders.rules["index-only"], {
  valid: [
    at("screens/signin/LoginForm.tsx", 'import { apiClient } from "../../api";'),
    at("screens/signin/LoginForm.tsx", 'import { loginType } from "./validatePassword";'),
    at("store/appStore.ts", 'import { createViewSlice } from "./slices/view";'),
    at("store/slices/messages.ts", 'import { getLocalBotIds } from "../localBotIds";'),
    at("frame/SettingsModal.tsx", 'import { AdvancedPage } from "../screens";'),
    at("frame/App.tsx", 'import { LoginForm } from "../screens/signin";'),
    at("main.tsx", 'import "./styles/index.css";'),
    at("main.tsx", 'import { boot } from "./frame";'),
    at("frame/boot.tsx", 'void import("./testHooks");'),
  ],
  invalid: [
    ["screens/signin/LoginForm.tsx", 'import { getOS } from "../../native/device";', "../../native"],
    ["frame/App.tsx", 'import { AiSetupWizard } from "../screens/wizard/AiSetupWizard";', "../screens/wizard"],
    ["frame/SettingsModal.tsx", 'import { AdvancedPage } from "../screens/AdvancedPage";', "../screens"],
    ["frame/channels.ts", 'import { isCategory } from "../store/slices/communities";', "../store"],
    ["frame/App.tsx", 'export { Toaster } from "../kit/toast";', "../kit"],
    ["main.tsx", 'void import("./frame/testHooks");', "./frame"],
    ["api/index.ts", 'import { invoke } from "../native/index";', "../native"],
  ].map(([file, code, folder]) => {
    const specifier = /["']([^"']+)["']/.exec(code)[1];
    return { ...at(file, code), errors: [{ messageId: "deep", data: { specifier, folder } }] };
  }),
});

tester.run("layers", folders.rules.layers, {
  valid: [
    at("api/index.ts", 'import { invoke } from "../native";'),
    at("screens/avatars/AvatarPicker.tsx", 'import { uploadBotAvatar } from "../../api";'),
    at("frame/App.tsx", 'import { LoginForm } from "../screens/signin";'),
    at("native/native.test.ts", 'import { installMockBridge } from "../testing";'),
    at("testing/mockBridge.ts", 'import type { Envelope } from "../native";'),
    at("store/types.ts", 'import type { WireFriend } from "../shared";'),
    at("native/providers.ts", 'import { textOf } from "../shared";'),
  ],
  invalid: [
    ["native/shell.ts", 'import { useAppStore } from "../store";', "upward"],
    ["shared/errorText.ts", 'import { invoke } from "../native";', "upward"],
    ["api/types.ts", 'import type { Conversation } from "../store";', "upward"],
    ["kit/AvatarPicker.tsx", 'import { uploadBotAvatar } from "../api";', "upward"],
    ["screens/signin/LoginForm.tsx", 'import { AvatarPicker } from "../avatars";', "upward"],
    ["store/appStore.ts", 'import { boot } from "../frame";', "upward"],
    ["native/shell.ts", 'import { installMockBridge } from "../testing";', "testOnly"],
  ].map(([file, code, messageId]) => ({ ...at(file, code), errors: [{ messageId }] })),
});
