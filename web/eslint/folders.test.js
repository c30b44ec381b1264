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

tester.run("layers-in-kit", folders.rules["layers-in-kit"], {
  valid: [
    at("kit/layers.tsx", "const c = `fixed inset-0 ${LAYER[layer]} flex`;"),
    at("kit/toast.tsx", 'const c = "fixed top-4 z-[9000]";'),
    at("screens/bots/BotContextMenu.tsx", "const c = `fixed ${LAYER.dialog} w-[190px]`;"),
    at("screens/signin/common.tsx", "const c = `fixed inset-0 ${LAYER.screen} bg-[#1E1F22]`;"),
    at("screens/community/MemberList.tsx", 'const c = "absolute inset-0 bg-black/40 z-10";'),
    at("screens/bots/BotDetailPanel.test.tsx", 'const c = "fixed inset-0 z-[5000]";'),
  ],
  invalid: [
    ["screens/bots/SwitchModelDialog.tsx", 'const c = "fixed inset-0 flex items-center";', ["fullWindow"]],
    ["screens/bots/SwitchModelDialog.tsx", "const c = `fixed inset-0 ${x} flex`;", ["fullWindow"]],
    ["screens/community/pickers.tsx", 'const c = "fixed z-[6600] rounded-lg";', ["stacking"]],
    ["frame/SettingsModal.tsx", 'const c = "fixed inset-0 z-[4000] p-6";', ["stacking", "fullWindow"]],
  ].map(([file, code, ids]) => ({ ...at(file, code), errors: ids.map((messageId) => ({ messageId })) })),
});

tester.run("screen-actions", folders.rules["screen-actions"], {
  valid: [
    at("screens/bots/botsActions.ts", 'import { apiClient } from "../../api";'),
    at("screens/bots/creationActions.ts", 'import { agentCommands, getMachineHash } from "../../native";'),
    at("screens/agent_work/agentWorkActions.ts", 'import { GatewayLink } from "../../gateway_link";'),
    at("screens/community/sidebar/sidebarActions.ts", 'import { apiClient } from "../../../api";'),
    at("screens/community/members/members.ts", 'import type { ChannelMember } from "../../../api";'),
    at("screens/conversation/editorDom.ts", 'import { base64ToBytes } from "../../native";'),
    at("screens/community/MemberList.tsx", 'import { mediaSrc } from "../../native";'),
    at("screens/community/MemberList.tsx", 'import type { IdentityGroup } from "../../api";'),
    at("screens/community/MemberList.tsx", 'import { type IdentityGroup } from "../../api";'),
    at("screens/conversation/MessageInput.tsx", 'import { useGateway } from "../../gateway_link";'),
    at("screens/community/MemberList.tsx", 'import { showToast } from "../../kit";'),
    at("screens/community/members/MemberList.tsx", 'import { loadChannelMembers } from "./memberActions";'),
    at("screens/bots/BotDetailPanel.test.tsx", 'import { apiClient } from "../../api";'),
    at("frame/App.tsx", 'import { apiClient } from "../api";'),
  ],
  invalid: [
    ["screens/avatars/SelectionActions.tsx", "export const a = 1;", ["component"]],
    ["screens/community/MemberList.tsx", 'import { apiClient } from "../../api";', ["call"]],
    ["screens/community/MemberList.tsx", 'import { mediaSrc, commands } from "../../native";', ["call"]],
    ["screens/profile/account/AccountSection.tsx", 'import { getMachineHash } from "../../../native";', ["call"]],
    ["screens/community/MemberList.tsx", 'import * as native from "../../native";', ["call"]],
    ["screens/community/MemberList.tsx", 'import { markLastRead } from "../../realtime";', ["call"]],
    ["screens/community/MemberList.tsx", 'import { resetConversationSessions } from "../../bot_bridge";', ["call"]],
    ["screens/community/MemberList.tsx", 'import { GatewayLink } from "../../gateway_link";', ["call"]],
    // A plain module that calls is an actions module under another name.
    ["screens/bots/creation.ts", 'import { apiClient, type BotBody } from "../../api";', ["module"]],
    ["screens/community/members/members.ts", 'import { apiClient } from "../../../api";', ["module"]],
    ["screens/conversation/editorDom.ts", 'import { base64ToBytes, readClipboardImage } from "../../native";', ["module"]],
    ["screens/updates/useUpdateChecker.ts", 'import { commands, updateCommands } from "../../native";', ["module", "module"]],
  ].map(([file, code, ids]) => ({ ...at(file, code), errors: ids.map((messageId) => ({ messageId })) })),
});
