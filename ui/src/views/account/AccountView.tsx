import { LogOut } from 'lucide-preact';
import { useState } from 'preact/hooks';
import { type AccountRecord, refreshAccount, signOut } from '../../cloud/account';
import { AccountAvatar } from '../../cloud/AccountAvatar';
import { serviceRequest } from '../../cloud/service';
import { formatSize } from '../../shared/format';
import { countRender } from '../../shared/renderCount';
import './AccountView.css';

export const NAME_LIMIT = 40;
/** The empty name field's placeholder, and what the navigation says while the name is empty. */
export const NAME_HINT = 'Add your name';

/** "email", "email · Discord linked", or "Signed in with Discord". */
export function accountLine(user: AccountRecord['user']): string {
  if (!user.email) return 'Signed in with Discord';
  return user.discord ? `${user.email} · Discord linked` : user.email;
}

/** The signed-in account: avatar, editable name, cloud usage and Sign out. */
export function AccountView({ account }: { account: AccountRecord }) {
  countRender('account');
  const { user } = account;
  const [name, setName] = useState(user.name);
  const [leaving, setLeaving] = useState(false);

  const saveName = () => {
    if (name === user.name) return;
    serviceRequest('/api/me', { method: 'PATCH', body: { name } })
      .then(() => refreshAccount())
      .catch(() => {});
  };

  return (
    <div class="view account-view">
      <header class="page-head">
        <div>
          <p class="eyebrow">Account</p>
        </div>
      </header>
      <section class="panel account-panel">
        <div class="account-profile">
          <AccountAvatar user={user} class="avatar account-avatar" />
          <div class="account-who">
            <input
              class="account-name"
              aria-label="Display name"
              placeholder={NAME_HINT}
              maxLength={NAME_LIMIT}
              value={name}
              onInput={(event) => setName(event.currentTarget.value)}
              onBlur={saveName}
              onKeyDown={(event) => {
                if (event.key === 'Enter') event.currentTarget.blur();
              }}
            />
            <p class="account-line">{accountLine(user)}</p>
          </div>
        </div>
        <div class="account-figures">
          <div class="account-figure">
            <p class="small-label">Cloud</p>
            <p class="account-figure-value">{formatSize(account.usage.storage_bytes)}</p>
          </div>
        </div>
        <button
          type="button"
          class="text-button account-signout"
          disabled={leaving}
          onClick={() => {
            setLeaving(true);
            void signOut();
          }}
        >
          <LogOut size={14} />
          Sign out
        </button>
      </section>
    </div>
  );
}
