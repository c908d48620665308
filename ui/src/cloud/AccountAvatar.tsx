import type { AccountUser } from './account';

/** The user's avatar image, else the first letter of the name in a square ("?" without a name). */
export function AccountAvatar({ user, class: className = 'avatar' }: { user: AccountUser | null; class?: string }) {
  if (user?.avatar) return <img class={className} src={user.avatar} alt="" />;
  const name = user?.name ?? '';
  return <span class={className}>{name === '' ? '?' : name.slice(0, 1).toUpperCase()}</span>;
}
