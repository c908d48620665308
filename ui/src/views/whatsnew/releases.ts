// The changelog built into the interface, newest first.

export type ChangeType = 'new' | 'improved' | 'fixed';

export interface Release {
  version: string;
  /** Year-month-day. */
  date: string;
  title: string;
  author: string;
  summary: string;
  changes: { type: ChangeType; text: string }[];
}

export const RELEASES: Release[] = [
  {
    version: '0.2.1',
    date: '2026-12-05',
    title: 'Name your clips',
    author: 'KARVEL',
    summary: "Every clip can have a proper name now, and QUOM tells you what's changed.",
    changes: [
      { type: 'new', text: 'Name a clip the moment you take it: click the Clipped card, or Name it on the in-app notice.' },
      { type: 'new', text: 'Rename any clip straight from your library: double-click its name or use the pencil.' },
      { type: 'new', text: 'A Name the last clip shortcut you can bind in Shortcuts, so naming never needs the mouse.' },
      { type: 'new', text: "Names you've used recently are one click away when naming." },
      { type: 'improved', text: 'After an update, QUOM tells you once and links to what changed.' },
    ],
  },
  {
    version: '0.2.0',
    date: '2026-12-05',
    title: 'Top to bottom',
    author: 'KARVEL',
    summary: "A redesign from top to bottom, QUOM's own website, and updates that install themselves.",
    changes: [
      {
        type: 'new',
        text: "Automatic updates, signed by us. QUOM checks every update's signature and that it's really for QUOM before installing anything.",
      },
      { type: 'new', text: 'A new sign-in screen with six-digit code boxes that fill as you type or paste.' },
      { type: 'new', text: 'In-app notices when you clip, with a light that runs across the top of the window.' },
      { type: 'new', text: 'A branded sign-in email.' },
      { type: 'improved', text: 'Live view: the clip button breathes with your voice chat, and a calm aurora moves behind it.' },
      {
        type: 'improved',
        text: 'The waveform editor has rounded trim handles, a played and unplayed waveform, a time readout on hover and a ruler.',
      },
      {
        type: 'improved',
        text: 'Small touches everywhere: glows that follow your pointer, page transitions, springy buttons and sliders.',
      },
      { type: 'improved', text: 'QUOM is now QUOM by Tarnbridge.' },
      { type: 'fixed', text: 'The live visualiser no longer spills out from behind other content.' },
      { type: 'fixed', text: 'Resizing the window no longer scrambles the layout; narrow windows fold the sidebar into icons.' },
    ],
  },
  {
    version: '0.1.0',
    date: '2026-12-05',
    title: 'First light',
    author: 'KARVEL',
    summary: 'The first build of QUOM: an instant replay for your voice chat.',
    changes: [
      { type: 'new', text: 'A rolling buffer of your voice app and your microphone, kept on separate tracks.' },
      {
        type: 'new',
        text: 'F8 saves the whole buffer, Ctrl+F8 the last ten seconds, Ctrl+Shift+F8 pauses capture. Every shortcut can be changed.',
      },
      { type: 'new', text: 'A clip library with search, stars and quick delete.' },
      { type: 'new', text: 'A waveform editor: trim, balance the two tracks, fades, normalise and reverse.' },
      { type: 'new', text: 'Effects and presets: chipmunk, demon, radio, cave, blown out, robot and slow-mo.' },
      {
        type: 'new',
        text: 'Export to MP3 or WAV, copy straight to the clipboard, or make it Discord soundboard ready in one click.',
      },
      { type: 'new', text: 'Share links that play in the browser.' },
    ],
  },
];

/** The version of this build; the changelog's newest entry must be for it. */
export const UI_VERSION: string = __QUOM_VERSION__;
