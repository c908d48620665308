import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

type Bridge = typeof import('./bridge');

async function loadBridge(inShell: boolean): Promise<Bridge> {
  vi.resetModules();
  if (inShell) window.__QUOM_SHELL__ = true;
  else delete window.__QUOM_SHELL__;
  return import('./bridge');
}

function reply(status: number, body: string) {
  return vi.fn(async (_url: string, _init: RequestInit) => new Response(body, { status }));
}

describe('bridge', () => {
  let fetchMock: ReturnType<typeof reply>;

  beforeEach(() => {
    fetchMock = reply(200, 'null');
    vi.stubGlobal('fetch', fetchMock);
  });

  afterEach(() => {
    vi.unstubAllGlobals();
    delete window.__QUOM_SHELL__;
  });

  it('posts a command with its arguments as JSON and returns the JSON result', async () => {
    const bridge = await loadBridge(true);
    fetchMock.mockResolvedValueOnce(new Response('{"id":"c1","title":"raid"}', { status: 200 }));
    const clip = await bridge.invoke('update_clip', { id: 'c1', patch: { title: 'raid' } });
    expect(clip).toEqual({ id: 'c1', title: 'raid' });
    const [url, init] = fetchMock.mock.calls[0];
    expect(url).toBe('ipc://localhost/update_clip');
    expect(init.method).toBe('POST');
    expect(init.headers).toEqual({ 'Content-Type': 'application/json' });
    expect(JSON.parse(init.body as string)).toEqual({ id: 'c1', patch: { title: 'raid' } });
  });

  it('sends an empty object for a command without arguments', async () => {
    const bridge = await loadBridge(true);
    await bridge.invoke('get_state');
    expect(fetchMock.mock.calls[0][1].body).toBe('{}');
  });

  it.each([
    [400, 'Capture is paused'],
    [400, "Couldn't save the clip: disk full"],
    [404, 'unknown command frobnicate'],
  ])('rejects a %i reply with its text as it stands', async (status, text) => {
    const bridge = await loadBridge(true);
    fetchMock.mockResolvedValueOnce(new Response(text, { status }));
    const failure = await bridge.invoke('clip_now').catch((error: unknown) => error);
    expect(failure).toBeInstanceOf(bridge.CommandError);
    expect(bridge.errorText(failure)).toBe(text);
  });

  it('sends raw bytes with the arguments as headers and a percent-encoded file name', async () => {
    const bridge = await loadBridge(true);
    fetchMock.mockResolvedValueOnce(new Response('"/music/QUOM/c1/exports/Raid #1.mp3"', { status: 200 }));
    const path = await bridge.saveExport('c1', 'Raid #1.mp3', new Uint8Array([1, 2, 3]));
    expect(path).toBe('/music/QUOM/c1/exports/Raid #1.mp3');
    const [url, init] = fetchMock.mock.calls[0];
    expect(url).toBe('ipc://localhost/save_export');
    expect(init.headers).toEqual({
      'Content-Type': 'application/octet-stream',
      'x-clip': 'c1',
      'x-name': 'Raid%20%231.mp3',
    });
    expect(init.body).toEqual(new Uint8Array([1, 2, 3]));
  });

  it('hands a reply of bytes over as an ArrayBuffer with the bit rate as a header', async () => {
    const bridge = await loadBridge(true);
    fetchMock.mockResolvedValueOnce(
      new Response(new Uint8Array([0xff, 0xfb, 0x94, 0x04]), { status: 200, headers: { 'Content-Type': 'audio/mpeg' } }),
    );
    const mp3 = await bridge.encodeMp3(new Uint8Array([1, 0, 2, 0]), 128);
    expect(mp3).toBeInstanceOf(ArrayBuffer);
    expect(Array.from(new Uint8Array(mp3))).toEqual([0xff, 0xfb, 0x94, 0x04]);
    const [url, init] = fetchMock.mock.calls[0];
    expect(url).toBe('ipc://localhost/encode_mp3');
    expect(init.headers).toEqual({ 'Content-Type': 'application/octet-stream', 'x-bitrate': '128' });
  });

  it('turns a clip file into an asset URL of its percent-encoded path', async () => {
    const bridge = await loadBridge(true);
    expect(bridge.fileUrl('/home/sam/Music/QUOM/c17', 'voice.wav')).toBe(
      'asset://localhost/%2Fhome%2Fsam%2FMusic%2FQUOM%2Fc17%2Fvoice.wav',
    );
  });

  it('hands events from the shell to their listeners until they unsubscribe', async () => {
    const bridge = await loadBridge(true);
    const levels = vi.fn();
    const changed = vi.fn();
    const stop = await bridge.listen('levels', levels);
    await bridge.listen('changed', changed);
    window.__quom_emit!('levels', [0.5, 0.25]);
    window.__quom_emit!('clipped', { kind: 'paused' });
    stop();
    window.__quom_emit!('levels', [0.1, 0.1]);
    expect(levels.mock.calls).toEqual([[[0.5, 0.25]]]);
    expect(changed).not.toHaveBeenCalled();
  });

  it.each([
    ['windowMinimize', 'window.minimize'],
    ['windowToggleMaximize', 'window.toggle_maximize'],
    ['windowHide', 'window.hide'],
    ['windowStartDrag', 'window.start_drag'],
  ] as const)('%s asks the shell for %s', async (service, command) => {
    const bridge = await loadBridge(true);
    bridge[service]();
    expect(fetchMock.mock.calls[0][0]).toBe(`ipc://localhost/${command}`);
  });

  describe('in a plain browser', () => {
    it('never delivers events and leaves the window alone', async () => {
      const bridge = await loadBridge(false);
      expect(bridge.isInShell()).toBe(false);
      const handler = vi.fn();
      const stop = await bridge.listen('changed', handler);
      window.__quom_emit?.('changed', null);
      stop();
      bridge.windowHide();
      bridge.windowStartDrag();
      expect(handler).not.toHaveBeenCalled();
      expect(fetchMock).not.toHaveBeenCalled();
    });
  });
});
