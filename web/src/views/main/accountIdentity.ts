// How the main window names and pictures the signed-in account.
import type { SignInProvider } from "../../foundation/core/account";
import { isRecord } from "../../foundation/settings/normalize";

type Loose = Record<string, unknown>;

export interface AccountIdentity {
  displayName: string;
  email: string;
  shortName: string;
  initials: string;
  avatarUrl: string | null;
  provider: { id: SignInProvider | "email"; label: string } | null;
  developer: boolean;
}

const record = (value: unknown): Loose => (isRecord(value) ? value : {});
const present = (value: unknown): value is string => typeof value === "string" && value !== "";

function firstPresent(...values: unknown[]): string | undefined {
  return values.find(present) as string | undefined;
}

function pieces(text: string): string[] {
  const local = text.includes("@") ? text.slice(0, text.indexOf("@")) : text;
  return local.split(/[\s._-]+/).filter((piece) => piece !== "");
}

export function shortNameOf(displayName: string, email: string): string {
  const text = (displayName || email).trim();
  if (text === "") return "Account";
  return pieces(text)[0] ?? "Account";
}

export function initialsOf(displayName: string, email: string): string {
  const source = displayName !== "" ? displayName : email !== "" ? email : "Sondrel";
  const text = source.trim();
  if (text === "") return "S";
  const parts = pieces(text);
  const letters =
    parts.length >= 2
      ? [...parts[0]][0] + [...parts[1]][0]
      : [...(parts[0] ?? text)].slice(0, 2).join("");
  return letters.toUpperCase();
}

export function accountIdentity(
  user: unknown,
  accountState: unknown,
  failedAvatars: ReadonlySet<string> = new Set(),
): AccountIdentity {
  const u = record(user);
  const state = record(accountState);
  const profile = record(state.profile);
  const identity = record(state.identity);
  const metadata = record(u.user_metadata);

  const displayName =
    firstPresent(
      profile.display_name,
      u.displayName,
      metadata.full_name,
      metadata.name,
      metadata.display_name,
      u.email,
    ) ?? "Signed in";
  const email = firstPresent(u.email, profile.email) ?? "";

  const identityPictures = (Array.isArray(u.identities) ? u.identities : []).flatMap((entry) => {
    const data = record(record(entry).identity_data);
    return [data.avatar_url, data.picture];
  });
  const avatarUrl =
    [
      identity.avatar_url,
      firstPresent(...identityPictures),
      metadata.avatar_url,
      metadata.picture,
      profile.avatar_url,
    ].find((url): url is string => present(url) && !failedAvatars.has(url)) ?? null;

  let provider: AccountIdentity["provider"] = null;
  if (present(identity.provider)) {
    provider =
      identity.provider === "google"
        ? { id: "google", label: "Google" }
        : identity.provider === "apple"
          ? { id: "apple", label: "Apple" }
          : { id: "email", label: "Email" };
  }

  return {
    displayName,
    email,
    shortName: shortNameOf(displayName, email),
    initials: initialsOf(displayName, email),
    avatarUrl,
    provider,
    developer: profile.is_developer === true,
  };
}
