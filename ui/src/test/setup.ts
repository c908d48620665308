import { cleanup } from '@testing-library/preact';
import { afterEach, beforeEach } from 'vitest';
import { forgetPendingFrames } from '../shared/liveFrame';
import { notices } from '../shared/notices/notices';
import { renderCounts } from '../shared/renderCount';

// jsdom has no 2D canvas; widgets skip drawing when the context is missing.
HTMLCanvasElement.prototype.getContext = (() => null) as typeof HTMLCanvasElement.prototype.getContext;

beforeEach(() => {
  renderCounts.clear();
  forgetPendingFrames();
  window.localStorage.clear();
});

afterEach(() => {
  cleanup();
  notices.clear();
});
