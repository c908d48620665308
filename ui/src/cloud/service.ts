// The client of the QUOM Service: one request function over fetch, the Service's
// errors and the messages the user sees for them.

/** The Service's base URL as the shell gives it, without a trailing slash. */
export function serviceBaseUrl(): string {
  const given = typeof window !== 'undefined' ? window.__QUOM_SERVICE_URL__ : undefined;
  return (given ?? 'http://127.0.0.1:8787').replace(/\/+$/, '');
}

/** A reply of the Service with a status outside 200–299. */
export class ServiceError extends Error {
  readonly status: number;
  readonly code: string;
  readonly extra: Record<string, unknown>;
  constructor(status: number, code: string, extra: Record<string, unknown>) {
    super(code);
    this.name = 'ServiceError';
    this.status = status;
    this.code = code;
    this.extra = extra;
  }
}

export const UNREACHABLE = "Can't reach the QUOM server.";

const MESSAGES: Record<string, string> = {
  bad_email: "That doesn't look like an email address.",
  too_many_codes: 'Too many codes asked for. Try again in an hour.',
  code_expired: 'That code has expired. Ask for a new one.',
  wrong_code: "That code isn't right.",
  too_large: 'That file is too big to upload.',
  server_error: 'Something went wrong on our side. Try again.',
};

/** The message of a Service error code: the table's, or the code itself. */
export function codeMessage(code: string): string {
  return MESSAGES[code] ?? code;
}

/** What the user reads for a failed request: the table's message, the code itself, or "can't reach". */
export function serviceMessage(error: unknown): string {
  if (error instanceof ServiceError) return codeMessage(error.code);
  return UNREACHABLE;
}

/** The bearer token of this page: held in memory only, kept between runs by the core. */
let token: string | null = null;

export function currentToken(): string | null {
  return token;
}

export function setCurrentToken(value: string | null): void {
  token = value;
}

type Body = Blob | ArrayBuffer | ArrayBufferView<ArrayBuffer> | Record<string, unknown>;

function isRaw(body: Body): body is Blob | ArrayBuffer | ArrayBufferView<ArrayBuffer> {
  return body instanceof Blob || body instanceof ArrayBuffer || ArrayBuffer.isView(body);
}

export interface RequestOptions {
  method?: string;
  body?: Body;
  headers?: Record<string, string>;
}

/**
 * Sends one request to the Service and resolves to its parsed reply (an empty
 * object when the reply is not JSON). A status outside 200–299 rejects with a
 * ServiceError; a request that gets no reply rejects with the transport's error.
 */
export async function serviceRequest<T = Record<string, unknown>>(path: string, options: RequestOptions = {}): Promise<T> {
  const headers: Record<string, string> = {};
  if (token !== null) headers.Authorization = `Bearer ${token}`;
  const { body } = options;
  if (body !== undefined && !isRaw(body)) headers['Content-Type'] = 'application/json';
  Object.assign(headers, options.headers);
  const init: RequestInit = { method: options.method ?? 'GET', headers };
  if (body !== undefined) init.body = isRaw(body) ? body : JSON.stringify(body);
  const response = await fetch(serviceBaseUrl() + path, init);
  let parsed: unknown;
  try {
    parsed = JSON.parse(await response.text());
  } catch {
    parsed = {};
  }
  const reply = parsed !== null && typeof parsed === 'object' ? (parsed as Record<string, unknown>) : {};
  if (response.status < 200 || response.status > 299) {
    const code = typeof reply.error === 'string' ? reply.error : 'server_error';
    throw new ServiceError(response.status, code, reply);
  }
  return parsed as T;
}
