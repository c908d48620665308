/**
 * The faces the card is set in. A page fetches a face only when some text first needs
 * it, which for this page is the first card after start: that card was laid out in the
 * fallback faces and laid out again as its own arrived. Asked for when the page loads,
 * they are there before the first card.
 */
export const CARD_FONTS = ['700 22px "Barlow Condensed"', '400 10px "IBM Plex Mono"', '400 14px "DM Sans"'];

export function loadCardFonts(fonts: FontFaceSet | undefined = document.fonts): void {
  if (!fonts) return;
  for (const font of CARD_FONTS) fonts.load(font).catch(() => {});
}
