// A small W3C WebDriver client over fetch, enough to drive QUOM's pages through
// WebKitWebDriver: starting the program, scripts and browsing contexts.

export class WebDriverError extends Error {
  constructor(message, code) {
    super(message);
    this.code = code;
  }
}

export class WebDriver {
  constructor(url) {
    this.url = url;
    this.id = null;
  }

  async call(method, path, body, timeoutMs = 60000) {
    const response = await fetch(this.url + path, {
      method,
      headers: { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(timeoutMs),
    });
    const answer = await response.json();
    if (answer.value && answer.value.error) {
      throw new WebDriverError(`${method} ${path}: ${answer.value.error}: ${answer.value.message}`, answer.value.error);
    }
    return answer.value;
  }

  // Starts QUOM itself: WebKitWebDriver launches `binary` with --automation.
  async start(binary, args = []) {
    const value = await this.call('POST', '/session', {
      capabilities: {
        alwaysMatch: { browserName: 'QUOM', 'webkitgtk:browserOptions': { binary, args } },
      },
    });
    this.id = value.sessionId;
    return value;
  }

  scoped(method, path, body, timeoutMs) {
    return this.call(method, `/session/${this.id}${path}`, body, timeoutMs);
  }

  execute(script, ...args) {
    return this.scoped('POST', '/execute/sync', { script, args });
  }

  // `script` ends by calling arguments[arguments.length - 1] with the result.
  executeAsync(script, ...args) {
    return this.scoped('POST', '/execute/async', { script, args });
  }

  async setScriptTimeout(ms) {
    await this.scoped('POST', '/timeouts', { script: ms });
  }

  windowHandles() {
    return this.scoped('GET', '/window/handles');
  }

  currentWindow() {
    return this.scoped('GET', '/window');
  }

  switchTo(handle) {
    return this.scoped('POST', '/window', { handle });
  }

  newWindow() {
    return this.scoped('POST', '/window/new', { type: 'window' });
  }

  async quit() {
    if (!this.id) return;
    const id = this.id;
    this.id = null;
    await this.call('DELETE', `/session/${id}`).catch(() => {});
  }
}
