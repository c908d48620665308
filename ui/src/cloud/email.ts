/**
 * Whether a text is worth sending as an e-mail address: something without spaces before
 * one "@", and after it a domain of at least two dot-separated names ("you@example.com").
 * The Service has the last word (`bad_email`); this only spares the user a round trip and
 * the web view's own validation bubble.
 */
export function looksLikeEmail(text: string): boolean {
  return /^[^\s@]+@[^\s@.]+(\.[^\s@.]+)+$/.test(text);
}
