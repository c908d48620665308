/** A command refused by the core; `message` is the core's text exactly as it came. */
export class CommandError extends Error {
  constructor(text: string) {
    super(text);
    this.name = 'CommandError';
  }
}

/** The text to show the user for any failure of a command. */
export function errorText(error: unknown): string {
  if (error instanceof Error) return error.message;
  return String(error);
}
