import { fireEvent, render, screen, waitFor } from '@testing-library/preact';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { resetAccountForTests } from '../../cloud/account';
import { setCurrentToken } from '../../cloud/service';
import { shell } from '../../test/fakeBridge';
import { addStyleSheets } from '../../test/styles';
import { Navigation } from '../../main/Navigation';
import { accountLine, AccountView } from './AccountView';
import accountSheet from './AccountView.css?raw';

vi.mock('../../shared/bridge', () => import('../../test/fakeBridge'));

const RECORD = { user: { name: 'Ada', email: 'ada@example.org', discord: false, avatar: '' }, usage: { storage_bytes: 1536 } };

function stubService(): string[] {
  const sent: string[] = [];
  vi.stubGlobal('fetch', async (url: string, init: RequestInit) => {
    sent.push(`${init.method} ${new URL(url).pathname} ${typeof init.body === 'string' ? init.body : ''}`.trim());
    return new Response(JSON.stringify(RECORD), { status: 200 });
  });
  return sent;
}

beforeEach(() => {
  shell.reset();
  resetAccountForTests();
  setCurrentToken('tok');
});

afterEach(() => vi.unstubAllGlobals());

describe('the Account view', () => {
  it.each<[string, { email?: string | null; discord?: boolean }, string]>([
    ['an e-mail account', { email: 'ada@example.org', discord: false }, 'ada@example.org'],
    ['an e-mail account with Discord linked', { email: 'ada@example.org', discord: true }, 'ada@example.org · Discord linked'],
    ['a Discord account', { email: '', discord: true }, 'Signed in with Discord'],
    ['a Discord account without an e-mail field', { discord: true }, 'Signed in with Discord'],
  ])('names %s', (_name, user, line) => {
    expect(accountLine({ name: 'Ada', ...user })).toBe(line);
  });

  it('shows the initial, the usage, and sends a changed name only', async () => {
    const sent = stubService();
    render(<AccountView account={RECORD} />);
    expect(document.querySelector('.account-avatar')?.textContent).toBe('A');
    expect(screen.getByText('2 KB')).toBeTruthy();
    const field = screen.getByLabelText('Display name') as HTMLInputElement;
    expect(field.maxLength).toBe(40);

    fireEvent.blur(field);
    fireEvent.input(field, { target: { value: 'Ada Lovelace' } });
    fireEvent.blur(field);
    await waitFor(() => expect(sent).toEqual(['PATCH /api/me {"name":"Ada Lovelace"}', 'GET /api/me']));
  });

  it('signs out even when the Service does not answer', async () => {
    vi.stubGlobal('fetch', async () => {
      throw new TypeError('Load failed');
    });
    render(<AccountView account={RECORD} />);
    fireEvent.click(screen.getByRole('button', { name: 'Sign out' }));
    await waitFor(() => expect(shell.names()).toEqual(['forget_token']));
  });

  it('shows an empty name as a field to fill in, with a placeholder', () => {
    addStyleSheets(accountSheet);
    render(<AccountView account={{ ...RECORD, user: { ...RECORD.user, name: '' } }} />);
    const field = screen.getByLabelText('Display name') as HTMLInputElement;
    expect(field.value).toBe('');
    expect(field.placeholder).toBe('Add your name');
    // Its border shows while it is empty, not only on hover.
    expect(getComputedStyle(field).borderTopColor).not.toMatch(/^(transparent|rgba\(0, 0, 0, 0\))$/);
  });

  it('has the navigation say where a name is set while the account has none', () => {
    const entry = (name: string) => {
      const { unmount } = render(
        <Navigation
          tab="live"
          onSelect={() => {}}
          account={{ kind: 'in', account: { ...RECORD, user: { ...RECORD.user, name } }, offline: false }}
          clipCount={0}
          showCounter={false}
          counterKey={0}
          onCounter={() => {}}
        />,
      );
      const button = document.querySelector('.account-entry') as HTMLElement;
      const seen = { label: button.getAttribute('aria-label'), text: button.textContent, title: button.title };
      unmount();
      return seen;
    };
    expect(entry('')).toEqual({ label: 'You', text: '?YouAdd your name', title: 'You: add your name on your Account page' });
    expect(entry('Ada')).toEqual({ label: 'Ada', text: 'AAda', title: 'Ada' });
  });
});
