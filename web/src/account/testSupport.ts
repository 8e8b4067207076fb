// Helpers shared by the account tests.
import type { AccountSession } from "../foundation/core/account";

export function deferred<T = unknown>() {
  let resolve!: (value: T) => void;
  let reject!: (failure: unknown) => void;
  const promise = new Promise<T>((yes, no) => {
    resolve = yes;
    reject = no;
  });
  return { promise, resolve, reject };
}

export function session(userId: string, generation = 1): AccountSession {
  return {
    user: {
      id: userId,
      displayName: `User ${userId}`,
      email: `${userId}@example.com`,
      created_at: "",
    },
    generation,
    createdAt: 0,
    lastActiveAt: 0,
    idleExpiresAt: 0,
    absoluteExpiresAt: 0,
  };
}
