import { LoaderCircle, Mail } from 'lucide-preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import { signIn } from '../../cloud/account';
import { discordSignIn } from '../../cloud/discord';
import { looksLikeEmail } from '../../cloud/email';
import { codeMessage, serviceMessage, serviceRequest } from '../../cloud/service';
import { countRender } from '../../shared/renderCount';
import { words } from '../../shared/platform';
import { Aurora } from '../../shared/widgets/Aurora';
import { CodeBoxes } from '../../shared/widgets/CodeBoxes';
import { Logo } from '../../shared/widgets/Logo';
import './SignInView.css';

type Step = 'email' | 'code';

// A Discord sign-in outlives the view that started it: it signs the user in when
// its token arrives, and a view shown meanwhile shows it as waiting.
let discordWaiting = false;
const discordWatchers = new Set<(waiting: boolean) => void>();

function setDiscordWaiting(waiting: boolean): void {
  discordWaiting = waiting;
  for (const watcher of [...discordWatchers]) watcher(waiting);
}

async function startDiscord(): Promise<void> {
  if (discordWaiting) return;
  setDiscordWaiting(true);
  try {
    const token = await discordSignIn();
    if (token !== null) await signIn(token);
  } finally {
    setDiscordWaiting(false);
  }
}

function DiscordLogo() {
  return (
    <svg width="20" height="20" viewBox="0 0 24 24" aria-hidden="true" fill="currentColor">
      <path d="M19.6 5.2A16.6 16.6 0 0 0 15.5 4l-.5 1a15.3 15.3 0 0 0-6 0l-.5-1a16.6 16.6 0 0 0-4.1 1.2C1.8 9.1 1.1 12.9 1.4 16.7A16.7 16.7 0 0 0 6.5 19.3l1.1-1.7a10.8 10.8 0 0 1-1.7-.8l.4-.3a11.9 11.9 0 0 0 11.4 0l.4.3c-.5.3-1.1.6-1.7.8l1.1 1.7a16.6 16.6 0 0 0 5.1-2.6c.4-4.4-.7-8.2-3-11.5ZM8.7 14.4c-1 0-1.8-.9-1.8-2s.8-2 1.8-2 1.8.9 1.8 2-.8 2-1.8 2Zm6.6 0c-1 0-1.8-.9-1.8-2s.8-2 1.8-2 1.8.9 1.8 2-.8 2-1.8 2Z" />
    </svg>
  );
}

function Art() {
  return (
    <div class="signin-art">
      <div class="signin-aurora">
        <Aurora />
      </div>
      <div class="signin-art-body">
        <Logo width={52} height={52} />
        <p class="eyebrow">QUOM by Tarnbridge</p>
        <h2 class="signin-heading">
          <span>Catch every</span>
          <span class="gold">unhinged</span>
          <span>moment</span>
        </h2>
        <ul class="signin-points">
          <li>
            <strong>F8</strong> keeps the last 30 seconds of voice chat
          </li>
          <li>
            <strong>Two tracks</strong> so you can turn yourself down
          </li>
          <li>
            <strong>One click</strong> to a Discord soundboard sound
          </li>
        </ul>
      </div>
    </div>
  );
}

/** Sign-in by a six-digit code sent by e-mail, or with Discord when the Service offers it. */
export function SignInView() {
  countRender('signin');
  const [step, setStep] = useState<Step>('email');
  const [email, setEmail] = useState('');
  const [code, setCode] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [discordOffered, setDiscordOffered] = useState(false);
  const [waiting, setWaiting] = useState(discordWaiting);
  const emailRef = useRef<HTMLInputElement>(null);
  const alive = useRef(true);

  useEffect(() => {
    alive.current = true;
    discordWatchers.add(setWaiting);
    serviceRequest<{ discord?: boolean }>('/api/config')
      .then((config) => alive.current && setDiscordOffered(config.discord === true))
      .catch(() => {});
    return () => {
      alive.current = false;
      discordWatchers.delete(setWaiting);
    };
  }, []);

  useEffect(() => {
    if (step === 'email') emailRef.current?.focus();
  }, [step]);

  const sendCode = async () => {
    setBusy(true);
    setError(null);
    try {
      await serviceRequest('/api/auth/email', { method: 'POST', body: { email } });
      if (alive.current) setStep('code');
    } catch (failure) {
      if (alive.current) setError(serviceMessage(failure));
    } finally {
      if (alive.current) setBusy(false);
    }
  };

  const verify = async (digits: string) => {
    setBusy(true);
    setError(null);
    try {
      const reply = await serviceRequest<{ token?: string }>('/api/auth/verify', {
        method: 'POST',
        body: { email, code: digits, device: words.deviceName },
      });
      if (typeof reply.token !== 'string') throw new Error('no token');
      await signIn(reply.token);
    } catch (failure) {
      if (alive.current) {
        setError(serviceMessage(failure));
        setCode('');
      }
    } finally {
      if (alive.current) setBusy(false);
    }
  };

  const onCode = (value: string) => {
    setCode(value);
    setError(null);
    if (value.length === 6) void verify(value);
  };

  return (
    <div class="view signin-view">
      <div class="signin-block">
        <Art />
        <div class="signin-card">
          <p class="eyebrow">{step === 'email' ? 'Sign in or create an account' : 'Check your inbox'}</p>
          <h1 class="signin-title">{step === 'email' ? 'Welcome' : 'Enter your code'}</h1>
          {step === 'email' ? (
            <div class="signin-step">
              {discordOffered && (
                <>
                  <button type="button" class="discord-button" disabled={waiting} onClick={() => void startDiscord()}>
                    {waiting ? <LoaderCircle size={18} class="spin" aria-hidden="true" /> : <DiscordLogo />}
                    {waiting ? 'Finish in your browser' : 'Continue with Discord'}
                  </button>
                  <p class="signin-divider">
                    <span>or with email</span>
                  </p>
                </>
              )}
              {/* The app checks the address itself and says so in its own error block: the
                  web view's validation bubble speaks another language and looks out of place. */}
              <form
                class="signin-form"
                noValidate
                onSubmit={(event) => {
                  event.preventDefault();
                  if (busy || email === '') return;
                  if (!looksLikeEmail(email)) {
                    setError(codeMessage('bad_email'));
                    emailRef.current?.focus();
                    return;
                  }
                  void sendCode();
                }}
              >
                <label class="small-label" for="signin-email">
                  Email
                </label>
                <input
                  ref={emailRef}
                  id="signin-email"
                  class="signin-input"
                  type="email"
                  placeholder="you@example.com"
                  value={email}
                  aria-invalid={error === codeMessage('bad_email')}
                  aria-describedby={error !== null ? 'signin-error' : undefined}
                  onInput={(event) => {
                    setEmail(event.currentTarget.value);
                    setError(null);
                  }}
                />
                <button type="submit" class="button button-primary signin-send" disabled={busy || email === ''}>
                  {busy ? <LoaderCircle size={16} class="spin" aria-hidden="true" /> : <Mail size={16} />}
                  Send me a code
                </button>
              </form>
            </div>
          ) : (
            <div class="signin-step">
              <p class="signin-sent">
                We sent six digits to <strong class="gold-text">{email}</strong>. It expires in 10 minutes.
              </p>
              <CodeBoxes value={code} onChange={onCode} disabled={busy} bad={error !== null} />
              {busy && (
                <p class="signin-checking">
                  <LoaderCircle size={14} class="spin" aria-hidden="true" />
                  Checking
                </p>
              )}
              <div class="signin-links">
                <button
                  type="button"
                  class="text-button"
                  onClick={() => {
                    setStep('email');
                    setCode('');
                    setError(null);
                  }}
                >
                  Use another email
                </button>
                <button type="button" class="text-button" disabled={busy} onClick={() => void sendCode()}>
                  Send a new code
                </button>
              </div>
            </div>
          )}
          {error !== null && (
            <p class="error-block" id="signin-error" role="alert">
              {error}
            </p>
          )}
          <p class="signin-foot">By continuing you agree to the QUOM terms and privacy policy.</p>
        </div>
      </div>
    </div>
  );
}
