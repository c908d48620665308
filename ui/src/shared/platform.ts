// Words that differ between desktop platforms. A Windows build shows the
// original words; everything else reads the same everywhere.

export interface PlatformWords {
  /** First entry of the microphone list: the system's default capture device. */
  defaultMic: string;
  /** Key cap shown for the Super (Windows) modifier. */
  superKey: string;
  /** Joins a clip folder and a file name into a path. */
  pathSeparator: string;
  /** The device name the Service records for a sign-in. */
  deviceName: string;
}

const WORDS: Record<'linux' | 'windows', PlatformWords> = {
  linux: { defaultMic: 'System default', superKey: 'Super', pathSeparator: '/', deviceName: 'QUOM for Linux' },
  windows: { defaultMic: 'Windows default', superKey: 'Win', pathSeparator: '\\', deviceName: 'QUOM for Windows' },
};

export const words: PlatformWords = __QUOM_PLATFORM__ === 'windows' ? WORDS.windows : WORDS.linux;
