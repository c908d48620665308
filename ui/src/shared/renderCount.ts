/** How often each view rendered; filled only in test builds. */
export const renderCounts = new Map<string, number>();

export function countRender(view: string): void {
  if (!__QUOM_COUNT_RENDERS__) return;
  renderCounts.set(view, (renderCounts.get(view) ?? 0) + 1);
}
