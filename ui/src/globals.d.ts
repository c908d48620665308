/** True only in test builds: views then count their renders. */
declare const __QUOM_COUNT_RENDERS__: boolean;
/** The desktop platform this bundle is built for ("linux" or "windows"). */
declare const __QUOM_PLATFORM__: string;
/** This build's version (package.json's, which equals the native program's). */
declare const __QUOM_VERSION__: string;

interface Window {
  /** Set by the shell's document-start script; absent in a plain browser. */
  __QUOM_SHELL__?: boolean;
  /** Set by the shell when it draws the pages without a GPU. */
  __QUOM_SOFTWARE_RENDERING__?: boolean;
  /** The QUOM Service's base URL, set by the shell. */
  __QUOM_SERVICE_URL__?: string;
  /** The shell calls this to deliver an event to the page. */
  __quom_emit?: (name: string, payload: unknown) => void;
}
