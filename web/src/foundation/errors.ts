// Failures reach the views as plain texts: the core rejects with a text, library code throws
// error objects, and anything else carries no message worth showing.
export function errorText(failure: unknown): string {
  if (typeof failure === "string") return failure;
  if (failure instanceof Error) return failure.message;
  if (typeof failure === "object" && failure !== null && "message" in failure) {
    const { message } = failure as { message: unknown };
    if (typeof message === "string") return message;
  }
  return "";
}

// For calls whose outcome nobody waits for (telemetry, marks, window chrome, meeting sync).
export function fireAndForget(call: Promise<unknown>): void {
  call.catch(() => {});
}
