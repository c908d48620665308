// Style sheets in the test document, for tests that ask how something looks through
// getComputedStyle: import a sheet as text (`import sheet from '….css?raw'`), then
// `addStyleSheets(sheet)`. Taken away again when the test ends.
import { onTestFinished } from 'vitest';

export function addStyleSheets(...sheets: string[]): void {
  const style = document.createElement('style');
  style.textContent = sheets.join('\n');
  document.head.append(style);
  onTestFinished(() => style.remove());
}
