/** The two notes of the chime, in hertz, and when each starts after the first. */
const NOTES = [660, 990];
const NOTE_GAP_S = 0.09;
/** The audio context is closed this long after the chime started. */
export const CHIME_CLOSE_MS = 800;

type ChimeContext = Pick<BaseAudioContext, 'currentTime' | 'destination' | 'createOscillator' | 'createGain'> & {
  close: () => Promise<void>;
};

/** Plays a short rising two-note chime in a context of its own. */
export function playChime(createContext: () => ChimeContext = () => new AudioContext()): void {
  let context: ChimeContext;
  try {
    context = createContext();
  } catch {
    // No audio output: the card alone confirms the clip.
    return;
  }
  NOTES.forEach((frequency, n) => {
    const start = context.currentTime + NOTE_GAP_S * n;
    const oscillator = context.createOscillator();
    const gain = context.createGain();
    oscillator.type = 'sine';
    oscillator.frequency.value = frequency;
    gain.gain.setValueAtTime(0, start);
    gain.gain.linearRampToValueAtTime(0.12, start + 0.015);
    gain.gain.exponentialRampToValueAtTime(0.0001, start + 0.35);
    oscillator.connect(gain);
    gain.connect(context.destination);
    oscillator.start(start);
    oscillator.stop(start + 0.4);
  });
  setTimeout(() => {
    context.close().catch(() => {});
  }, CHIME_CLOSE_MS);
}
