// The bridge to the desktop shell: commands over ipc://, events through
// window.__quom_emit, the page's own window, and clip files over asset://.

export const inShell = window.__QUOM_SHELL__ === true;

const handlers = new Map();

window.__quom_emit = (name, payload) => {
  for (const handler of handlers.get(name) ?? []) {
    try {
      handler(payload);
    } catch (error) {
      console.error(`handler of ${name} failed`, error);
    }
  }
};

async function answer(response) {
  if (response.ok) return response.json();
  // The core's error text, shown as it stands.
  throw await response.text();
}

export async function invoke(command, args = {}) {
  const response = await fetch(`ipc://localhost/${command}`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(args),
  });
  return answer(response);
}

export async function invokeRaw(command, bytes, headers = {}) {
  const response = await fetch(`ipc://localhost/${command}`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/octet-stream', ...headers },
    body: bytes,
  });
  return answer(response);
}

export async function listen(name, handler) {
  if (!inShell) return () => {};
  if (!handlers.has(name)) handlers.set(name, new Set());
  handlers.get(name).add(handler);
  return () => handlers.get(name).delete(handler);
}

export function windowCommand(name) {
  if (!inShell) return Promise.resolve(null);
  return fetch(`ipc://localhost/window.${name}`, { method: 'POST' }).then(answer);
}

export function fileUrl(folder, name) {
  return `asset://localhost/${encodeURIComponent(`${folder}/${name}`)}`;
}
