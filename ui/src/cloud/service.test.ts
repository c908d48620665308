import { afterEach, describe, expect, it, vi } from 'vitest';
import { ServiceError, serviceMessage, serviceRequest, setCurrentToken } from './service';

interface Sent {
  url: string;
  method: string;
  headers: Record<string, string>;
  body: unknown;
}

/** Answers every fetch with `status` and `text`, and records what was sent. */
function stubFetch(status: number, text: string): Sent[] {
  const sent: Sent[] = [];
  vi.stubGlobal('fetch', async (url: string, init: RequestInit) => {
    sent.push({ url, method: init.method ?? '', headers: init.headers as Record<string, string>, body: init.body });
    return new Response(text, { status });
  });
  return sent;
}

afterEach(() => {
  vi.unstubAllGlobals();
  setCurrentToken(null);
  delete window.__QUOM_SERVICE_URL__;
});

describe('the Service request', () => {
  it('sends the token, a JSON body and extra headers to the base URL', async () => {
    window.__QUOM_SERVICE_URL__ = 'http://127.0.0.1:9911/';
    setCurrentToken('tok123');
    const sent = stubFetch(200, '{"ok":true}');
    const reply = await serviceRequest('/api/me', { method: 'PATCH', body: { name: 'Ada' }, headers: { 'X-Extra': '1' } });
    expect(reply).toEqual({ ok: true });
    expect(sent).toEqual([
      {
        url: 'http://127.0.0.1:9911/api/me',
        method: 'PATCH',
        headers: { Authorization: 'Bearer tok123', 'Content-Type': 'application/json', 'X-Extra': '1' },
        body: '{"name":"Ada"}',
      },
    ]);
  });

  it('sends raw bytes as they are, without a JSON type, and no token when signed out', async () => {
    const sent = stubFetch(200, '');
    const bytes = new Uint8Array([0xff, 0xfb, 0xb4, 0x04]);
    const reply = await serviceRequest('/api/uploads', { method: 'POST', body: bytes, headers: { 'Content-Type': 'audio/mpeg' } });
    expect(reply).toEqual({});
    expect(sent[0].headers).toEqual({ 'Content-Type': 'audio/mpeg' });
    expect(sent[0].body).toBe(bytes);
    expect(sent[0].url).toBe('http://127.0.0.1:8787/api/uploads');
  });

  it.each<[string, number, string, string, string]>([
    ['a listed code', 400, '{"error":"wrong_code"}', 'wrong_code', "That code isn't right."],
    ['an unlisted code', 403, '{"error":"quota_exceeded"}', 'quota_exceeded', 'quota_exceeded'],
    ['a body that is not JSON', 500, '<html>Bad gateway</html>', 'server_error', 'Something went wrong on our side. Try again.'],
    ['JSON without a code', 502, '{"detail":"x"}', 'server_error', 'Something went wrong on our side. Try again.'],
    ['too large', 413, '{"error":"too_large"}', 'too_large', 'That file is too big to upload.'],
  ])('rejects %s with a Service error and its message', async (_name, status, text, code, message) => {
    stubFetch(status, text);
    const failure = await serviceRequest('/api/auth/verify', { method: 'POST', body: {} }).catch((error: unknown) => error);
    expect(failure).toBeInstanceOf(ServiceError);
    expect((failure as ServiceError).status).toBe(status);
    expect((failure as ServiceError).code).toBe(code);
    expect(serviceMessage(failure)).toBe(message);
  });

  it('passes a transport failure on as it is, read as unreachable', async () => {
    vi.stubGlobal('fetch', async () => {
      throw new TypeError('Load failed');
    });
    const failure = await serviceRequest('/api/me').catch((error: unknown) => error);
    expect(failure).toBeInstanceOf(TypeError);
    expect(serviceMessage(failure)).toBe("Can't reach the QUOM server.");
  });
});
