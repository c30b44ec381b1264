// The remembered sign-in. The app-config value "credentials" holds only the account and the remember
// flag (owner-only file); the password goes to the desktop keyring. Where no keyring service runs,
// only the account is remembered.
import { APP_CONFIG_KEYS, commands } from "../../native";
import { textOf } from "../../shared";

const SECRET_KEY = "credentials";

export interface RememberedLogin {
  username: string;
  password: string;
  remember?: boolean;
}

interface StoredCredentials {
  username?: unknown;
  password?: unknown;
  remember?: unknown;
}

function storeSecret(secret: string): Promise<unknown> {
  return commands.keyringStoreSecret(SECRET_KEY, secret);
}

async function readSecret(): Promise<string> {
  try {
    return textOf(await commands.keyringReadSecret(SECRET_KEY));
  } catch {
    return "";
  }
}

async function writeAccountOnly(username: string): Promise<void> {
  await commands.writeCorvelConfig(APP_CONFIG_KEYS.credentials, { username, remember: true });
  await commands.restrictConfigFile(APP_CONFIG_KEYS.credentials);
}

/** What pre-fills the form; throws when "credentials" cannot be read. */
export async function loadRememberedLogin(): Promise<RememberedLogin> {
  const stored = (await commands.readCorvelConfig<StoredCredentials | null>(APP_CONFIG_KEYS.credentials)) ?? {};
  const username = textOf(stored.username);
  const remember = typeof stored.remember === "boolean" ? stored.remember : undefined;
  const legacyPassword = textOf(stored.password);
  if (legacyPassword !== "") {
    // An older version kept the password in the file: move it to the keyring once and rewrite the file
    // without it, whether or not the keyring took it.
    await storeSecret(legacyPassword).catch(() => undefined);
    await writeAccountOnly(username).catch(() => undefined);
    return { username, password: legacyPassword, remember };
  }
  const password = username !== "" && remember === true ? await readSecret() : "";
  return { username, password, remember };
}

/**
 * After a completed sign-in: remember the account (and its password in the keyring), or forget both.
 * Resolves false when the account was remembered but the keyring refused the password (no service,
 * locked, or the user cancelled its prompt), so the user can be told; true otherwise.
 */
export async function saveRememberedLogin(login: { username: string; password: string } | null): Promise<boolean> {
  if (login) {
    await writeAccountOnly(login.username);
    return storeSecret(login.password).then(
      () => true,
      () => false,
    );
  }
  await commands.writeCorvelConfig(APP_CONFIG_KEYS.credentials, {});
  await storeSecret("").catch(() => undefined);
  return true;
}

/**
 * After the account's password was changed: a remembered sign-in gets the new password in the keyring, so
 * the next start does not fill in the old one; a sign-in that is not remembered stores nothing. Resolves
 * false when the sign-in is remembered but the keyring refused the new password.
 */
export async function rememberChangedPassword(password: string): Promise<boolean> {
  let stored: StoredCredentials;
  try {
    stored = (await commands.readCorvelConfig<StoredCredentials | null>(APP_CONFIG_KEYS.credentials)) ?? {};
  } catch {
    return true;
  }
  const username = textOf(stored.username);
  if (stored.remember !== true || username === "") return true;
  // A password an older version left in the file would be moved over the new one at the next start.
  if (textOf(stored.password) !== "") await writeAccountOnly(username).catch(() => undefined);
  return storeSecret(password).then(
    () => true,
    () => false,
  );
}
