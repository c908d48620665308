// Who is signed in to the maker's service. Sign-in does not exist in this
// version yet, so everyone is signed out and nothing is sent anywhere.

export interface Account {
  name: string;
  avatar?: string | null;
}

export type AccountState =
  | { kind: 'loading' }
  | { kind: 'signed_out' }
  | { kind: 'in'; account: Account; offline: boolean };

const SIGNED_OUT: AccountState = { kind: 'signed_out' };

export function useAccount(): AccountState {
  return SIGNED_OUT;
}
